// The window and the page: the content security policy as the page meets
// it, an asset scope that admits nothing of the granted library, in-place
// commands answered while a long job runs, and a close registration that
// outlives a reload of the page.
import { call, check, done, err, fromDriver, ok, step, waitFor } from './harness.js';

const ACCOUNT = 'journey-acct_5';
const assetSrc = (path) => window.__ZOR__.core.convertFileSrc(path);

// Each refused load reports the directive that refused it.
async function policyRefusals() {
  const seen = [];
  const expected = 6;
  const all = new Promise((resolve) => {
    document.addEventListener('securitypolicyviolation', (e) => {
      seen.push({ directive: e.effectiveDirective, blocked: e.blockedURI });
      if (seen.length === expected) resolve();
    });
  });
  const own = await fetch('/index.html').then((r) => r.status, (e) => String(e));
  const elsewhere = await fetch('https://example.com/data').then(() => 'loaded', () => 'refused');

  const media = document.createElement('video');
  media.src = 'https://example.com/clip.mp4';
  const blobMedia = document.createElement('video');
  blobMedia.src = URL.createObjectURL(new Blob(['not a video']));
  const blobFailed = waitFor(blobMedia, 'loadedmetadata').then(() => 'loaded', () => 'failed');

  const form = document.createElement('form');
  form.action = '/index.html';
  document.body.append(form);
  form.submit();
  const object = document.createElement('object');
  object.data = '/index.html';
  document.body.append(object);
  const frame = document.createElement('iframe');
  frame.src = '/index.html';
  document.body.append(frame);
  const base = document.createElement('base');
  base.href = 'https://example.com/';
  document.head.append(base);

  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(resolve, 20000); });
  await Promise.race([all, late]);
  clearTimeout(timer);
  return { own, elsewhere, blobMedia: await blobFailed, refusals: seen.sort((a, b) => a.directive.localeCompare(b.directive)) };
}

async function loads(src) {
  const image = new Image();
  image.src = src;
  return waitFor(image, 'load').then(() => true, () => false);
}

async function firstPhase(resumeAt) {
  check('content security policy', await policyRefusals(), {
    own: 200,
    elsewhere: 'refused',
    blobMedia: 'failed',
    refusals: [
      { directive: 'base-uri', blocked: 'https://example.com/' },
      { directive: 'connect-src', blocked: 'https://example.com/data' },
      { directive: 'form-action', blocked: 'app://localhost/index.html' },
      { directive: 'frame-src', blocked: 'app://localhost/index.html' },
      { directive: 'media-src', blocked: 'https://example.com/clip.mp4' },
      { directive: 'object-src', blocked: 'app://localhost/index.html' },
    ],
  });

  step('pick-folder');
  const picked = await call('zor_media_pick', { account: ACCOUNT, kind: 'folder' });
  const libraryId = picked.value.id;
  const root = (await call('zor_local_path', { account: ACCOUNT, libraryId })).value;
  const asset = Object.fromEntries(picked.value.assets.map((entry) => [entry.name, entry]));
  check('granted files are not assets', [await loads(assetSrc(`${root}/image.png`)), await loads(assetSrc('/etc/hostname'))],
        [false, false]);

  // In-place commands while a long job holds the media slot: the job cannot
  // end until it is cancelled, so every answer before the cancel came while
  // it ran.
  let jobEnded = false;
  const longJob = call('zor_media_proxy', { account: ACCOUNT, libraryId, assetId: asset['long.mp4'].id, start: 0, end: 100 })
    .then((answer) => { jobEnded = true; return answer; });
  await fromDriver('long-job-runs');
  const inPlace = [
    await call('zor_close_register'),
    await call('zor_auth_link_pending'),
    await call('zor_auth_link_ack', { id: 99 }),
    await call('zor_close_cancel', { id: 0 }),
    jobEnded,
    await call('zor_media_cancel'),
  ];
  check('in-place answers while a job runs', inPlace,
        [ok(null), ok(null), err('auth_link_stale'), err('stale_close_request'), false, ok(null)]);
  check('long job cancelled', await longJob, err('工作已取消'));

  // Registered: the reloaded page is still registered.
  resumeAt('reloaded');
  location.reload();
  return false;
}

async function reloadedPhase() {
  const requests = [];
  let wake = null;
  await window.__ZOR__.event.listen('zor-close-requested', (e) => {
    requests.push(e.payload);
    if (wake) wake();
  });
  const nextRequest = async () => {
    while (requests.length === 0) await new Promise((resolve) => { wake = resolve; });
    return requests.shift();
  };
  step('close-window');
  check('close held back after reload', await nextRequest(), 1);
  check('pending id', await call('zor_close_register'), ok(1));
  check('cancel of another id', await call('zor_close_cancel', { id: 2 }), err('stale_close_request'));
  check('cancel', await call('zor_close_cancel', { id: 1 }), ok(null));
  step('close-window-again');
  check('next request', await nextRequest(), 2);
  check('ready with an old id', await call('zor_close_ready', { id: 1 }), err('stale_close_request'));
  done('window_reloaded');
  await call('zor_close_ready', { id: 2 });
  return false;
}

export async function windowJourney(phase, argument, resumeAt) {
  if (phase === 'first') return firstPhase(resumeAt);
  if (phase === 'reloaded') return reloadedPhase();
  throw new Error(`no window phase "${phase}"`);
}
