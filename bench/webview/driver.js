// The bridge measurements, shared by the program's bench page (bench.js) and
// the bare engine's (bare.js), so that both pages do exactly the same work.
// `calls` is the bridge under test, each call returning a promise:
//   upload(text)   the byte count of a Base64 text's content (decoded natively)
//   download(size) a Base64 text of `size` bytes (encoded natively)
//   echo(value)    `value` again, answered in place
// The figures go out as one console line "BENCH bridge {...}".
const MiB = 1024 * 1024;

// A Base64 text of `bytes` random bytes: a fresh, flat string per call.
function freshBase64(bytes) {
  const data = new Uint8Array(bytes);
  for (let i = 0; i < bytes; i += 65536) crypto.getRandomValues(data.subarray(i, Math.min(bytes, i + 65536)));
  let binary = '';
  for (let i = 0; i < data.length; i += 0x8000) binary += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
  return btoa(binary);
}

function check(condition, what) {
  if (!condition) throw new Error(`wrong answer: ${what}`);
}

async function seconds(work) {
  const start = performance.now();
  await work();
  return (performance.now() - start) / 1000;
}

export async function measureBridge(calls, log) {
  const tripCount = 3000;
  const batch = 1000;
  const batches = 5;
  const payloadCount = 40;

  // Warm-up of every path.
  for (let i = 0; i < 300; i++) await calls.echo(i);
  for (let i = 0; i < 3; i++) {
    await calls.upload(freshBase64(MiB));
    await calls.download(MiB);
  }

  const tripSeconds = await seconds(async () => {
    for (let i = 0; i < tripCount; i++) check(await calls.echo(i) === i, 'echo');
  });

  const pipelinedSeconds = await seconds(async () => {
    for (let b = 0; b < batches; b++) {
      const answers = await Promise.all(Array.from({ length: batch }, (_, i) => calls.echo(i)));
      check(answers.every((answer, i) => answer === i), 'pipelined echo');
    }
  });

  const payloads = Array.from({ length: payloadCount }, () => freshBase64(MiB));
  const uploadSeconds = await seconds(async () => {
    for (const payload of payloads) check(await calls.upload(payload) === MiB, 'upload');
  });
  payloads.length = 0;

  const textLength = 4 * Math.ceil(MiB / 3);
  const downloadSeconds = await seconds(async () => {
    for (let i = 0; i < payloadCount; i++) check((await calls.download(MiB)).length === textLength, 'download');
  });

  const mbPerSecond = (count, secondsTaken) => +((count * MiB) / 1e6 / secondsTaken).toFixed(1);
  log('bridge', {
    uploadMBps: mbPerSecond(payloadCount, uploadSeconds),
    downloadMBps: mbPerSecond(payloadCount, downloadSeconds),
    roundTripMicros: +((tripSeconds * 1e6) / tripCount).toFixed(1),
    pipelinedPerSecond: Math.round((batch * batches) / pipelinedSeconds),
  });
}

export function consoleLog(name, data) {
  const line = `BENCH ${name} ${JSON.stringify(data)}`;
  console.log(line);
  const element = document.getElementById('log');
  if (element) element.textContent += line + '\n';
}
