// Drives the application's page side of the end-to-end tests. Every finding
// is a console line "E2E <TAG> <json>" that the driver reads from stdout.
const api = window.__ZOR__;
const log = (tag, data) => {
  const line = `E2E ${tag} ${JSON.stringify(data === undefined ? null : data)}`;
  console.log(line);
  document.getElementById('log').textContent += line + '\n';
};
const call = async (cmd, args) => {
  try {
    return { ok: true, value: await api.core.invoke(cmd, args) };
  } catch (error) {
    return { ok: false, error: String(error) };
  }
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function ackPendingLink() {
  const pending = await call('zor_auth_link_pending');
  log('PENDING', pending);
  if (pending.ok && pending.value) log('ACKED', await call('zor_auth_link_ack', { id: pending.value.id }));
}

async function main() {
  const first = await call('zor_auth_link_pending');
  log('FIRST_ANSWER', { at: Date.now(), answer: first });
  log('ORIGIN', { href: location.href, origin: location.origin, global: typeof api });

  // Content security policy as a response header.
  log('CSP', {
    inlineScriptRan: window.inlineScriptRan === true,
    inlineStyle: getComputedStyle(document.getElementById('inline-style')).color,
    sheetStyle: getComputedStyle(document.getElementById('sheet-style')).color,
  });

  // The access table: granted, refused, framework commands and the dialog addition.
  log('GRANTED', await call('zor_media_cancel'));
  log('REFUSED', await call('zor_ai_request', { prompt: 'x' }));
  log('EMIT_REFUSED', await call('plugin:event|emit', { event: 'zor-x', payload: null }));
  let confirmResult;
  try {
    confirmResult = { ok: true, value: await window.confirm('sure?') };
  } catch (error) {
    confirmResult = { ok: false, error: String(error) };
  }
  window.alert('hello');  // must return at once
  log('CONFIRM', confirmResult);
  log('DEEP_LINK_CURRENT', await call('plugin:deep-link|get_current'));

  // The record store through the window: the snapshot's answer is written
  // natively as JSON text and reaches the page as values.
  const record = { accountId: 'e2e', key: '["e2e","r1"]', n: 1.5, list: [true, null] };
  log('COMMIT', await call('zor_native_commit', {
    account: 'e2e', expected: { cache: 0 }, changes: [{ store: 'cache', key: record.key, kind: 'put', value: record }],
  }));
  log('SNAPSHOT', await call('zor_native_snapshot', { account: 'e2e', stores: ['cache'] }));

  // Events the application sends. The page answers the second announcement
  // of a close request: until then the window must stay.
  let closeRequests = 0;
  await api.event.listen('zor-close-requested', async (e) => {
    closeRequests += 1;
    log('CLOSE_REQUESTED', { id: e.payload, count: closeRequests });
    if (closeRequests === 2) {
      log('READY_SENT', await call('zor_close_ready', { id: e.payload }));
    }
  });
  await api.event.listen('zor-auth-link', async (e) => {
    log('AUTH_LINK', e.payload);
    await ackPendingLink();
  });
  await ackPendingLink();

  // Navigation away from the app page is cancelled: this document stays.
  const marker = Math.random();
  window.stayMarker = marker;
  location.href = 'https://example.com/';
  await sleep(500);
  location.href = '/INDEX.html';
  await sleep(500);
  const opened = window.open('https://example.com/', '_blank');
  await sleep(500);
  log('NAV_STAYED', { same: window.stayMarker === marker, href: location.href, opened: opened !== null });

  // A click registers the page for the close protocol.
  document.addEventListener('click', async () => {
    log('REGISTERED', await call('zor_close_register'));
  }, { once: true });
  log('READY', null);
}

main().catch((error) => log('PAGE_ERROR', `${error} ${error && error.stack}`));
