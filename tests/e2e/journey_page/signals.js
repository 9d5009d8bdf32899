// The program ended by a signal while its media tools run: the driver grants
// the library once, then starts the program on a proxy render or a preview
// export of the long clip and sends the signal while the render runs. The
// renders never answer.
import { call, report, step } from './harness.js';

const ACCOUNT = 'journey-acct_1';

async function longClip(libraryId) {
  const listing = await call('zor_media_list', { account: ACCOUNT, libraryId });
  const long = listing.ok && listing.value.assets.find((entry) => entry.relativePath === 'long.mp4');
  if (!long) throw new Error(`no long clip listed: ${JSON.stringify(listing)}`);
  return long;
}

export async function signalsJourney(phase, libraryId) {
  if (phase === 'grant') {
    step('pick-folder');
    const picked = await call('zor_media_pick', { account: ACCOUNT, kind: 'folder' });
    report('library', picked.ok ? picked.value.id : picked);
    return;
  }
  if (phase === 'proxy') {
    const long = await longClip(libraryId);
    step('proxy-runs');
    // Never answered while the driver waits; an answer tells why it came.
    report('answer', await call('zor_media_proxy', { account: ACCOUNT, libraryId, assetId: long.id, start: 0, end: 100 }));
    return;
  }
  if (phase === 'export') {
    const long = await longClip(libraryId);
    step('save-export');
    report('answer', await call('zor_media_export', { account: ACCOUNT, clips: [{ libraryId, assetId: long.id, in: 0, out: 3, speed: 1 }] }));
    return;
  }
  // 'start': the program runs; the driver looks at what the start swept.
}
