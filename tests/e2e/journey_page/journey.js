// Picks the journey to walk. The program is started with the sign-in link
// "zor-beta://auth/callback?code=<journey>_<phase>[_<argument>]"; a journey
// that reloads the page keeps where it is in the tab's session storage.
import { done, listenForDriver, log, takeLink } from './harness.js';
import { credentialsJourney } from './credentials.js';
import { exportJourney } from './export.js';
import { mediaJourney } from './media.js';
import { signalsJourney } from './signals.js';
import { storeJourney } from './store.js';
import { windowJourney } from './window.js';

const journeys = {
  store: storeJourney,
  media: mediaJourney,
  export: exportJourney,
  credentials: credentialsJourney,
  window: windowJourney,
  signals: signalsJourney,
};

async function main() {
  let code = sessionStorage.getItem('journey');
  if (code === null) code = await takeLink();
  sessionStorage.removeItem('journey');
  await listenForDriver();
  const [name, phase, argument] = (code || '').split('_');
  const journey = journeys[name];
  if (!journey) throw new Error(`no journey named by "${code}"`);
  log('JOURNEY', { name, phase });
  // A journey that reloads the page sets where it resumes and returns false.
  const finished = await journey(phase, argument, (resumeAt) => sessionStorage.setItem('journey', `${name}_${resumeAt}`));
  if (finished !== false) done(`${name}_${phase}`);
}

main().catch((error) => log('PAGE_ERROR', `${error} ${error && error.stack}`));
