// Credentials: values set, read and removed under the allowed keys, refused
// keys and values, and values that survive a restart. The argument is the
// hosted backend's project reference the program was built with.
import { call, check, err, ok } from './harness.js';

const get = (key) => call('zor_credential_get', { key });
const set = (key, value) => call('zor_credential_set', { key, value });
const remove = (key) => call('zor_credential_remove', { key });

function keys(reference) {
  const session = `zor-auth-session-v1:${reference}`;
  return {
    session,
    verifier: `${session}-code-verifier`,
    user: `${session}-user`,
    flow: `${session}-flow-Ab_9-Ab_9-z-code-verifier`,
    partition: `zor-auth-partition-v1:${reference}`,
  };
}

const SESSION = JSON.stringify({ access_token: 'eyJhbGciOi.J9.x', user: { name: 'Zoë Ñandú 🙂', id: 42 } });
// The largest value: 65,536 bytes of UTF-8, most of them three-byte characters.
const LARGEST = '✓'.repeat(21845) + 'x';

async function firstPhase(reference) {
  const key = keys(reference);
  check('never set', await get(key.session), ok(null));
  check('remove of nothing', await remove(key.session), ok(null));
  check('set', await set(key.session, SESSION), ok(null));
  check('get', await get(key.session), ok(SESSION));
  check('set verifier', await set(key.verifier, 'verifier-1'), ok(null));
  check('get verifier', await get(key.verifier), ok('verifier-1'));
  check('set partition', await set(key.partition, 'partition-ü'), ok(null));
  check('largest value', await set(key.user, LARGEST), ok(null));
  check('largest value read', await get(key.user), ok(LARGEST));
  check('value over the limit', await set(key.user, `${LARGEST}y`), err('credential_value_limit'));
  check('value kept after a refused set', await get(key.user), ok(LARGEST));
  check('flow key', await set(key.flow, 'flow-verifier'), ok(null));
  check('flow key removed', await remove(key.flow), ok(null));
  check('flow key gone', await get(key.flow), ok(null));

  const refused = [
    key.session.toUpperCase(),
    `zor-auth-session-v1:${reference}-flow-seven77-code-verifier`,
    `zor-auth-session-v1:${reference}-flow-has.dot.in-it-code-verifier`,
    'zor-auth-session-v1:otherreference12345',
  ];
  for (const name of refused) {
    check(`refused key ${name}`, [await get(name), await set(name, 'x'), await remove(name)],
          [err('credential_key_denied'), err('credential_key_denied'), err('credential_key_denied')]);
  }
  check('value missing', await call('zor_credential_set', { key: key.session }),
        err('invalid args `value` for command `zor_credential_set`: command zor_credential_set missing required key value'));
}

async function restartPhase(reference) {
  const key = keys(reference);
  check('kept across a restart', [await get(key.session), await get(key.verifier), await get(key.partition), await get(key.user)],
        [ok(SESSION), ok('verifier-1'), ok('partition-ü'), ok(LARGEST)]);
  check('removed stays removed', await get(key.flow), ok(null));
  check('remove after restart', await remove(key.session), ok(null));
  check('removed after restart', await get(key.session), ok(null));
}

export async function credentialsJourney(phase, reference) {
  if (phase === 'first') await firstPhase(reference);
  else if (phase === 'restart') await restartPhase(reference);
  else throw new Error(`no credentials phase "${phase}"`);
}
