// Keeps the store's asset writes running, so that the window can be closed
// while jobs are in flight. Findings are console lines "E2E <TAG> <json>".
const api = window.__ZOR__;
const log = (tag, data) => {
  const line = `E2E ${tag} ${JSON.stringify(data === undefined ? null : data)}`;
  console.log(line);
  document.getElementById('log').textContent += line + '\n';
};

const kInFlight = 4;

// 8 MiB (8,388,608 bytes) in Base64, written again and again: after the first
// write each call reads the stored file back and compares digests, which keeps
// the workers busy without filling the disk.
const kPayload = 'AQID'.repeat(2796202) + 'AQI=';

async function main() {
  let answered = 0;
  const writer = async () => {
    for (;;) {
      await api.core.invoke('zor_native_write_asset', { account: 'e2e', bytes: kPayload, mime: 'application/octet-stream' });
      answered += 1;
      // The first answer: the other writes are on their way or running.
      if (answered === 1) log('JOBS_RUNNING', { inFlight: kInFlight });
    }
  };
  for (let i = 0; i < kInFlight; i++) {
    writer().catch((error) => log('PAGE_ERROR', String(error)));
  }
}

main().catch((error) => log('PAGE_ERROR', `${error} ${error && error.stack}`));
