// The bare engine's side of the bridge benchmark (bench/bare_webview.cc):
// one script message handler with reply per operation, values passed as
// they are.
import { consoleLog, measureBridge } from './driver.js';

const handlers = window.webkit.messageHandlers;
const calls = {
  upload: (text) => handlers.upload.postMessage(text),
  download: (size) => handlers.download.postMessage(size),
  echo: (value) => handlers.echo.postMessage({ value }),
};

measureBridge(calls, consoleLog)
  .catch((error) => consoleLog('error', String(error)))
  .finally(() => handlers.done.postMessage(null));
