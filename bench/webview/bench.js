// The program's side of the web view benchmarks (bench/webview_bench.sh and
// bench/bridge_bench.sh): the time to the first answered command, then the
// bridge measurements of driver.js through the framework's own commands.
import { consoleLog, measureBridge } from './driver.js';

const invoke = window.__ZOR__.core.invoke;
const calls = {
  upload: (text) => invoke('b64_len', { data: text }),
  download: (size) => invoke('b64_make', { size }),
  echo: (value) => invoke('echo', { value }),
};

async function main() {
  await invoke('echo', { value: 0 });
  consoleLog('first-answer', { at: Date.now() });
  await measureBridge(calls, consoleLog);
}

main()
  .catch((error) => consoleLog('error', String(error)))
  .finally(() => {
    consoleLog('done', {});
    invoke('exit', { code: 0 });
  });
