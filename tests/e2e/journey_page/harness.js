// What every journey shares: calls with their answers as data, exact checks,
// and the conversation with the driver (journeys.sh). Findings are console
// lines "E2E <TAG> <json>", which test builds write to standard output:
//   E2E OK <name>                       a check held
//   E2E MISMATCH {name,actual,expected} a check failed
//   E2E VALUE {name,value}              a value the driver compares itself
//   E2E STEP <name>                     the driver acts now (a dialog, a restart)
//   E2E WAIT <code>                     the page waits for the driver's signal
//   E2E DONE {journey,checks,mismatches}
// The driver signals through sign-in links: it launches the program again
// with "zor-beta://auth/callback?code=<code>", the running instance
// announces the link, and the page takes and acknowledges it.
const api = window.__ZOR__;

export function log(tag, data) {
  const line = `E2E ${tag} ${JSON.stringify(data === undefined ? null : data)}`;
  console.log(line);
  document.getElementById('log').textContent += line.slice(0, 300) + '\n';
}

// Every answer as data: {ok:true,value} or {ok:false,error}.
export async function call(cmd, args) {
  try {
    return { ok: true, value: await api.core.invoke(cmd, args) };
  } catch (error) {
    return { ok: false, error: String(error) };
  }
}
export const ok = (value) => ({ ok: true, value });
export const err = (error) => ({ ok: false, error });

let checks = 0;
const mismatches = [];

// Exact: same JSON text, members in the same order.
export function check(name, actual, expected) {
  checks += 1;
  if (JSON.stringify(actual) === JSON.stringify(expected)) {
    log('OK', name);
  } else {
    mismatches.push(name);
    log('MISMATCH', { name, actual, expected });
  }
}

export function report(name, value) {
  log('VALUE', { name, value });
}

export function step(name) {
  log('STEP', name);
}

export function done(journey) {
  log('DONE', { journey, checks, mismatches });
}

// --- signals from the driver, as sign-in links ---
const arrived = [];
let wake = null;

function linkCode(url) {
  return new URL(url).searchParams.get('code');
}

// Takes the pending link, if any, and acknowledges it; answers its code.
export async function takeLink() {
  const pending = await call('zor_auth_link_pending');
  if (!pending.ok) throw new Error(`zor_auth_link_pending: ${pending.error}`);
  if (pending.value === null) return null;
  const acked = await call('zor_auth_link_ack', { id: pending.value.id });
  if (!acked.ok) throw new Error(`zor_auth_link_ack: ${acked.error}`);
  return linkCode(pending.value.url);
}

export async function listenForDriver() {
  await api.event.listen('zor-auth-link', async () => {
    const code = await takeLink();
    if (code === null) return;
    arrived.push(code);
    if (wake) wake();
  });
}

// Waits until the driver sends `code`.
export async function fromDriver(code) {
  log('WAIT', code);
  for (;;) {
    const index = arrived.indexOf(code);
    if (index >= 0) {
      arrived.splice(index, 1);
      return;
    }
    await new Promise((resolve) => { wake = resolve; });
  }
}

// --- bytes ---
export async function sha256Hex(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

export const utf8Length = (text) => new TextEncoder().encode(text).length;

export function toBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

export function fromBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The same bytes for a seed in every run and every phase (xorshift32), so a
// phase after a restart can check what an earlier phase wrote.
export function seededBytes(length, seed) {
  const bytes = new Uint8Array(length);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < length; i += 1) {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    bytes[i] = x & 0xff;
  }
  return bytes;
}

// Resolves with the event, or rejects on the element's error event.
export function waitFor(target, name) {
  return new Promise((resolve, reject) => {
    const onError = () => {
      target.removeEventListener(name, onEvent);
      const detail = target.error ? ` ${target.error.code} ${target.error.message}` : '';
      reject(new Error(`waiting for ${name}: error${detail}`));
    };
    const onEvent = (event) => {
      target.removeEventListener('error', onError);
      resolve(event);
    };
    target.addEventListener(name, onEvent, { once: true });
    target.addEventListener('error', onError, { once: true });
  });
}
