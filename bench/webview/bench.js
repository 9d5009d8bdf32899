// The web view's IPC benchmark, run by bench/webview_bench.sh: sequential
// in-place round trips, and 1 MiB Base64 payloads to and from native code.
// Results are console lines "BENCH <name> <json>".
const invoke = window.__ZOR__.core.invoke;
const log = (name, data) => {
  const line = `BENCH ${name} ${JSON.stringify(data)}`;
  console.log(line);
  document.getElementById('log').textContent += line + '\n';
};
const MiB = 1024 * 1024;

function randomBase64(bytes) {
  const data = new Uint8Array(bytes);
  for (let i = 0; i < bytes; i += 65536) crypto.getRandomValues(data.subarray(i, Math.min(bytes, i + 65536)));
  let binary = '';
  for (let i = 0; i < data.length; i += 0x8000) binary += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
  return btoa(binary);
}

async function timed(count, once) {
  const start = performance.now();
  for (let i = 0; i < count; i++) await once(i);
  return (performance.now() - start) / 1000;
}

async function main() {
  await invoke('echo', { value: 0 });
  log('first-answer', { at: Date.now() });

  await timed(300, (i) => invoke('echo', { value: i }));  // warm-up
  const trips = 5000;
  const tripSeconds = await timed(trips, (i) => invoke('echo', { value: i }));
  log('round-trips', { count: trips, perSecond: Math.round(trips / tripSeconds) });

  const payload = randomBase64(MiB);
  const uploads = 30;
  const upSeconds = await timed(uploads, async () => {
    if (await invoke('b64_len', { data: payload }) !== MiB) throw new Error('wrong length');
  });
  log('base64-to-native', { payloads: uploads, mibPerSecond: +(uploads / upSeconds).toFixed(1) });

  const downloads = 30;
  const downSeconds = await timed(downloads, async () => {
    const text = await invoke('b64_make', { size: MiB });
    if (text.length !== payload.length) throw new Error('wrong length');
  });
  log('base64-from-native', { payloads: downloads, mibPerSecond: +(downloads / downSeconds).toFixed(1) });

  log('done', {});
  await invoke('exit', { code: 0 });
}

main().catch((error) => log('error', String(error)));
