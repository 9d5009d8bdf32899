// The page side of the GTK backend's end-to-end tests. Which scenario runs
// is the `scenario` entry of the test app's files; every finding is a
// console line "E2E <TAG> <json>".
const api = window.__ZOR__;
const invoke = api.core.invoke;
const log = (tag, data) => {
  const line = `E2E ${tag} ${JSON.stringify(data === undefined ? null : data)}`;
  console.log(line);
  document.getElementById('log').textContent += line + '\n';
};
const settle = (promise) => promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const waitFor = (target, name) => new Promise((resolve, reject) => {
  target.addEventListener(name, resolve, { once: true });
  target.addEventListener('error', () => {
    const detail = target.error ? ` ${target.error.code} ${target.error.message}` : '';
    reject(new Error(`waiting for ${name}: error${detail}`));
  }, { once: true });
});

async function ipcScenario() {
  const values = [null, true, 42, -1.5, 'text', 'ünïcødé ✓ \u2028 \u0000', { nested: { list: [1, 'two', null] } }, []];
  const echoed = await Promise.all(values.map((value) => invoke('echo', { value })));
  log('ECHO', { same: values.every((v, i) => same(v, echoed[i])) });

  // Answers are data: a returned text never runs as code, neither resolved nor rejected.
  const evil = ['");window.pwned=1;("', '</script><script>window.pwned=2</script>', "'+(window.pwned=3)+'",
                '`${window.pwned=4}`', '\\"]);window.pwned=5;//'];
  const back = await Promise.all(evil.map((value) => invoke('echo', { value })));
  const refused = await settle(invoke('x"]);window.pwned=6;//'));
  await sleep(100);
  log('DATA_NOT_CODE', { same: evil.every((v, i) => v === back[i]), refused: refused.error, pwned: window.pwned === undefined ? null : window.pwned });

  // Answers from worker threads, concurrently.
  const many = Array.from({ length: 20 }, (_, i) => ({ i, text: `value ${i}` }));
  const later = await Promise.all(many.map((value) => invoke('echo_later', { value })));
  log('WORKER_ANSWERS', { same: many.every((v, i) => same(v, later[i])) });

  // Long texts travel beside the other arguments and come back as they went,
  // one with U+0000 inside the JSON text; one with a lone surrogate is
  // refused, as JSON cannot carry it.
  const long = 'x'.repeat(70000) + '"\\\u00e9\u2028\ud83d\ude00';
  const lone = await settle(invoke('echo', { value: 'y'.repeat(70000) + '\ud800' }));
  log('LONG_TEXTS', {
    echoed: (await invoke('echo', { value: long })) === long,
    withNul: (await invoke('echo', { value: long + '\u0000' })) === long + '\u0000',
    nested: same(await invoke('echo', { value: { inner: long } }), { inner: long }),
    decoded: await invoke('b64_len', { data: btoa('z'.repeat(60000)) }),
    lone: !lone.ok && lone.error.startsWith('invalid IPC message: '),
  });

  // A call whose JSON text the page's own code made longer: after the JSON
  // value, U+0000 or a lone surrogate (where the engine's UTF-8 stops) does
  // not leave its front to pass for the call. Inside a value U+0000 is data.
  const stringify = JSON.stringify;
  const withTail = (tail) => {
    JSON.stringify = (value, ...rest) => stringify(value, ...rest) + (value && value.cmd === 'echo' ? tail : '');
    try {
      return settle(invoke('echo', { value: 'front' }));
    } finally {
      JSON.stringify = stringify;
    }
  };
  log('CUT_TEXTS', {
    nul: await withTail('\u0000garbage'),
    lone: await withTail('\ud800'),
    loneThenMore: await withTail(' \udc00garbage'),
    nulInside: await settle(invoke('echo', { value: 'a\u0000b' })),
  });

  // A message that does not come through the bridge reaches no command.
  const raw = window.webkit.messageHandlers.__zor_ipc.postMessage(JSON.stringify({ cmd: 'exit', args: { code: 3 } }));
  log('RAW_POST', await settle(raw));

  log('DROPPED', await settle(invoke('drop')));
  log('UNKNOWN', await settle(invoke('nope')));
  log('MISSING_ARG', await settle(invoke('echo', {})));
  log('BYTES', {
    view: await invoke('bytes_len', new Uint8Array([1, 2, 3, 4, 5]).subarray(1)),
    buffer: await invoke('bytes_len', new ArrayBuffer(3)),
    json: await settle(invoke('bytes_len', { a: 1 })),
  });

  // Events from a worker thread; none after unlisten.
  const received = [];
  const unlisten = await api.event.listen('e2e-event', (e) => received.push(e.payload));
  await invoke('emit_from_worker', { event: 'e2e-event', payload: { n: 1, text: '");window.pwned=7;("' } });
  for (let i = 0; i < 100 && received.length === 0; i++) await sleep(50);
  await unlisten();
  await invoke('emit_from_worker', { event: 'e2e-event', payload: { n: 2 } });
  await sleep(500);
  log('EVENTS', { received, pwned: window.pwned === undefined ? null : window.pwned });

  log('EXITING', null);
  await invoke('exit', { code: 7 });
}

async function loads(src) {
  const img = new Image();
  img.src = src;
  try {
    await waitFor(img, 'load');
    return img.naturalWidth > 0;
  } catch (e) {
    return false;
  }
}

async function assetScenario(files) {
  const src = (path) => api.core.convertFileSrc(path);
  const before = await loads(src(files.image));
  await invoke('allow_asset', { path: files.image });
  const after = await loads(src(files.image) + '?again');
  const outside = await loads(src(files.outside));
  const traversal = await loads(src(files.image + '/../' + files.outside.split('/').pop()));
  // Through the link "sub" beside the scoped files (set up by the driver).
  const throughLink = (path) => `${path.slice(0, path.lastIndexOf('/'))}/sub/../${path.split('/').pop()}`;
  const linked = await loads(src(throughLink(files.image)));
  log('ASSET_IMAGE', { before, after, outside, traversal, linked });

  // A media element reads through the backend's media source: the scope holds there too.
  const video = document.getElementById('video');
  video.src = src(files.video);
  const refusedVideo = await waitFor(video, 'loadedmetadata').then(() => false, () => true);
  log('ASSET_VIDEO_OUTSIDE', { refused: refusedVideo });

  await invoke('allow_asset', { path: files.video });
  video.src = src(files.video);
  await waitFor(video, 'loadedmetadata');
  const target = video.duration / 2;
  video.currentTime = target;
  await waitFor(video, 'seeked');
  log('ASSET_VIDEO', { duration: video.duration, target, at: video.currentTime });

  video.src = src(throughLink(files.video));
  const refusedLinked = await waitFor(video, 'loadedmetadata').then(() => false, () => true);
  log('ASSET_VIDEO_LINKED', { refused: refusedLinked });
}

async function main() {
  const files = await invoke('test_files');
  await api.event.listen('second-launch', (e) => log('SECOND_LAUNCH', e.payload));
  log('READY', { scenario: files.scenario });
  if (files.scenario === 'ipc') await ipcScenario();
  if (files.scenario === 'asset') await assetScenario(files);
  if (files.scenario === 'dialog') log('PICKED', await settle(invoke('pick_file')));
  log('DONE', null);
}

main().catch((error) => log('PAGE_ERROR', `${error} ${error && error.stack}`));
