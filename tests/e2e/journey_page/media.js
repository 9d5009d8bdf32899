// Library and media tools: a folder granted through the real Select Folder
// dialog, listed, probed, turned into a proxy that a <video> element plays
// and seeks through its asset address, a material strip, a preview saved
// through the real Save dialog, the cache cleared, the local open on an
// allowed and a refused item, and a long job cancelled; then, started again,
// a preview export that the closing window interrupts.
import { call, check, err, fromDriver, ok, report, step, waitFor } from './harness.js';

const ACCOUNT = 'journey-acct_1';
const BUSY = '已有媒體工作進行中，請等待或取消';
const CANCELLED = '工作已取消';

const assetSrc = (path) => window.__ZOR__.core.convertFileSrc(path);

// Whether the video element can load the address: true on its metadata,
// false on its error.
async function videoLoads(video, src) {
  video.src = src;
  try {
    await waitFor(video, 'loadedmetadata');
    return true;
  } catch (e) {
    return false;
  }
}

async function playAndSeek(video, src) {
  video.src = src;
  await waitFor(video, 'loadedmetadata');
  const duration = video.duration;
  const playing = waitFor(video, 'playing');
  await video.play();
  await playing;
  // Played on: the position moves past the start.
  while (video.currentTime < 0.2) await waitFor(video, 'timeupdate');
  video.pause();
  // Seeking reads from the middle of the file: a range request.
  const seeked = waitFor(video, 'seeked');
  video.currentTime = 2;
  await seeked;
  return { duration, played: true, at: video.currentTime };
}

async function imageSize(src) {
  const image = new Image();
  image.src = src;
  await waitFor(image, 'load');
  return { width: image.naturalWidth, height: image.naturalHeight };
}

// A preview export of the long clip, saved through the dialog; the driver
// closes the window while it renders, so it never answers.
async function exitPhase(libraryId) {
  const listing = await call('zor_media_list', { account: ACCOUNT, libraryId });
  const long = listing.ok && listing.value.assets.find((entry) => entry.relativePath === 'long.mp4');
  check('long clip listed', Boolean(long), true);
  step('save-exit-preview');
  await call('zor_media_export', { account: ACCOUNT, clips: [{ libraryId, assetId: long.id, in: 0, out: 100, speed: 1 }] });
}

export async function mediaJourney(phase, argument) {
  if (phase === 'exit') return exitPhase(argument);
  const video = document.getElementById('video');

  // Refusals before any dialog or job.
  check('kind is case-sensitive', await call('zor_media_pick', { account: ACCOUNT, kind: 'Folder' }),
        err('不支援的來源類型'));
  check('account check', await call('zor_media_list', { account: 'bad.account', libraryId: 'x' }),
        err('無效的本機帳號分區'));
  check('no such grant', await call('zor_media_list', { account: ACCOUNT, libraryId: '0'.repeat(64) }),
        err('此裝置未授權這個素材庫，請重新選擇資料夾'));
  check('missing argument', await call('zor_media_list', { account: ACCOUNT }),
        err('invalid args `libraryId` for command `zor_media_list`: command zor_media_list missing required key libraryId'));
  check('no cache yet', await call('zor_media_cache_clear', { account: ACCOUNT }), ok({ clearedBytes: 0 }));

  // The folder the program was started in, granted through the dialog.
  step('pick-folder');
  const picked = await call('zor_media_pick', { account: ACCOUNT, kind: 'folder' });
  report('listing', picked);
  const listing = picked.value;
  const libraryId = listing.id;
  const asset = Object.fromEntries(listing.assets.map((entry) => [entry.relativePath, entry]));
  const root = await call('zor_local_path', { account: ACCOUNT, libraryId });
  report('granted-path', root);
  check('listed again', await call('zor_media_list', { account: ACCOUNT, libraryId }), ok(listing));

  const clip = asset['clip.mp4'];
  const clipArgs = { account: ACCOUNT, libraryId, assetId: clip.id };
  check('probe', await call('zor_media_probe', clipArgs), ok({ duration: 6, fps: 25, width: 320, height: 240 }));

  // Nothing of the library is in the asset scope; the proxy is, once made.
  check('source outside the scope', await videoLoads(video, assetSrc(`${root.value}/clip.mp4`)), false);
  const proxy = await call('zor_media_proxy', { ...clipArgs, start: 1, end: 4 });
  report('proxy', proxy);
  check('proxy plays and seeks', await playAndSeek(video, assetSrc(proxy.value.path)),
        { duration: 3, played: true, at: 2 });
  check('proxy reused', await call('zor_media_proxy', { ...clipArgs, start: 1.0000004, end: 4 }), proxy);
  check('window refused', await call('zor_media_proxy', { ...clipArgs, start: 0, end: 6.002 }),
        err('入出點、長度或速度不在允許範圍'));

  // Material for an AI request: a text as text, a video as a strip of frames.
  const notes = asset['notes.txt'];
  check('text material', await call('zor_local_material', { account: ACCOUNT, libraryId, assetId: notes.id, visual: false }),
        ok({ info: { ...notes, sourceId: `${libraryId}:${notes.id}` }, text: 'Grüße aus der Reise ✓\n' }));
  const strip = await call('zor_local_material', { ...clipArgs, visual: true });
  check('material strip', strip.ok && {
    info: strip.value.info,
    mimeType: strip.value.inlineData.mimeType,
    size: await imageSize(`data:${strip.value.inlineData.mimeType};base64,${strip.value.inlineData.data}`),
  }, {
    info: {
      ...clip,
      sourceId: `${libraryId}:${clip.id}`,
      duration: 6,
      fps: 25,
      width: 320,
      height: 240,
      sampling: {
        kind: 'three_frames',
        fractions: [0.2, 0.5, 0.8],
        limitation: '抽樣影格只能提供初步內容線索；不可確認連續動作、發力、流派或技術正確性。',
      },
    },
    mimeType: 'image/jpeg',
    size: { width: 960, height: 180 },
  });

  // A preview of two clips saved through the dialog: 2 s at speed 1, then
  // 4 s at speed 2.
  const clips = [
    { libraryId, assetId: clip.id, in: 0, out: 2, speed: 1 },
    { libraryId, assetId: clip.id, in: 2, out: 6, speed: 2 },
  ];
  step('save-preview');
  report('preview', await call('zor_media_export', { account: ACCOUNT, clips }));
  step('dismiss-preview');
  check('preview dialog dismissed', await call('zor_media_export', { account: ACCOUNT, clips }), ok(null));

  // The local open: the granted folder goes to the opener; a granted script
  // never does.
  check('local open', await call('zor_local_open', { account: ACCOUNT, libraryId }), ok(null));
  step('pick-script');
  const scripts = await call('zor_local_pick_many', { account: ACCOUNT, kind: 'file' });
  report('script-grant', scripts);
  check('local open refused', await call('zor_local_open', { account: ACCOUNT, libraryId: scripts.value[0].id }),
        err('安全考量不會自動開啟程式或捷徑，請自行確認檔案來源。'));

  // A long job, held running by the driver until it is cancelled: other
  // jobs are refused meanwhile, and the cancel ends it.
  const long = asset['long.mp4'];
  const longJob = call('zor_media_proxy', { account: ACCOUNT, libraryId, assetId: long.id, start: 0, end: 100 });
  await fromDriver('long-job-runs');
  check('slot taken', await call('zor_media_list', { account: ACCOUNT, libraryId }), err(BUSY));
  const cancelledAt = performance.now();
  check('cancel', await call('zor_media_cancel'), ok(null));
  check('long job cancelled', await longJob, err(CANCELLED));
  report('cancel-latency-ms', Math.round(performance.now() - cancelledAt));

  // The cache holds the proxy, the strip and the last tool logs; the driver
  // counts them before they go.
  await fromDriver('cache-counted');
  report('cache-cleared', await call('zor_media_cache_clear', { account: ACCOUNT }));
  check('cache empty', await call('zor_media_cache_clear', { account: ACCOUNT }), ok({ clearedBytes: 0 }));
  check('cleared proxy gone', await videoLoads(video, assetSrc(proxy.value.path) + '?again'), false);
}
