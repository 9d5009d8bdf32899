// Export: a file begun through the real Save dialog, sent in verified
// chunks, finished and read back by the driver; opened after saving when
// its type allows; aborted; the dialog dismissed; and a reload in the
// middle of an export, after which the old id names nothing; then, started
// again, an open export that the closing window ends.
import {
  call, check, err, fromDriver, ok, report, seededBytes, sha256Hex, step, toBase64,
} from './harness.js';

const MIB = 1048576;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// Begins an export through the dialog that the driver answers with a
// location; checks the answer and reports the export's id to the driver.
async function begin(dialog, name, total) {
  step(dialog);
  const answer = await call('zor_export_begin', { name, total });
  const id = answer.ok ? answer.value.id : null;
  check(`${dialog}: ready`, answer.ok && { status: answer.value.status, id: UUID.test(id) }, { status: 'ready', id: true });
  report(`${dialog}-id`, id);
  return id;
}

async function append(id, offset, bytes, digest) {
  return call('zor_export_append', { id, offset, bytes: toBase64(bytes), sha256: digest || await sha256Hex(bytes) });
}

const saved = async (bytes, flags) => ok({
  status: 'saved', bytes: bytes.length, sha256: await sha256Hex(bytes),
  opened: false, openBlocked: false, openError: false, ...flags,
});

async function firstPhase(resumeAt) {
  // Refused before any dialog or file.
  check('name with a slash', await call('zor_export_begin', { name: 'a/b', total: 1 }), err('invalid_filename'));
  check('too large', await call('zor_export_begin', { name: 'big.bin', total: 209715201 }), err('export_too_large'));
  const negative = await call('zor_export_begin', { name: 'x.bin', total: -1 });
  check('negative total refused by the bridge',
        !negative.ok && negative.error.startsWith('invalid args `total` for command `zor_export_begin`: '), true);
  check('chunk text over the limit', await call('zor_export_append', { id: 'none', offset: 0, bytes: 'A'.repeat(1398105), sha256: '0'.repeat(64) }),
        err('invalid_chunk'));
  check('no such export', await call('zor_export_finish', { id: 'none' }), err('invalid_export'));

  // 2.5 MiB in chunks of 1 MiB, with the refusals a sender can meet.
  const content = seededBytes(2 * MIB + MIB / 2, 7);
  const chunk = (n) => content.subarray(n * MIB, Math.min(content.length, (n + 1) * MIB));
  const exportId = await begin('save-report', 'Bericht ✓.bin', content.length);
  check('second export while one is open', await call('zor_export_begin', { name: 'x.bin', total: 1 }), err('export_busy'));
  check('upper-case digest', await append(exportId, 0, chunk(0), (await sha256Hex(chunk(0))).toUpperCase()),
        err('export_integrity'));
  check('chunk not at the end', await append(exportId, 5, chunk(0)), err('invalid_offset'));
  check('first chunk', await append(exportId, 0, chunk(0)), ok(MIB));
  check('first chunk again', await append(exportId, 0, chunk(0)), ok(MIB));
  check('second chunk', await append(exportId, MIB, chunk(1)), ok(2 * MIB));
  check('earlier chunk again', await append(exportId, 0, chunk(0)), err('invalid_offset'));
  check('chunk over 1 MiB', await append(exportId, 2 * MIB, seededBytes(MIB + 1, 8)), err('invalid_chunk'));
  await fromDriver('partial-checked');
  check('last chunk', await append(exportId, 2 * MIB, chunk(2)), ok(content.length));
  check('finished', await call('zor_export_finish', { id: exportId }), await saved(content));
  report('report-sha256', await sha256Hex(content));
  check('finished export is gone', await append(exportId, content.length, chunk(2)), err('invalid_export'));

  // Opened after saving: a text file is, a script never is (an empty one).
  const notes = new TextEncoder().encode('Notizen ✓\n');
  const notesId = await begin('save-notes', 'notes.txt', notes.length);
  check('notes written', await append(notesId, 0, notes), ok(notes.length));
  check('opened after saving', await call('zor_export_finish', { id: notesId, openAfter: true }),
        await saved(notes, { opened: true }));
  const scriptId = await begin('save-script', 'tool.sh', 0);
  check('empty script not opened', await call('zor_export_finish', { id: scriptId, openAfter: true }),
        await saved(new Uint8Array(0), { openBlocked: true, openError: true }));

  // Dismissed, then aborted after a chunk.
  step('dismiss-export');
  check('dialog dismissed', await call('zor_export_begin', { name: 'dismissed.bin', total: 3 }), ok({ status: 'cancelled' }));
  const aborted = await begin('save-aborted', 'aborted.bin', 2 * MIB);
  check('aborted chunk', await append(aborted, 0, chunk(0)), ok(MIB));
  check('abort', await call('zor_export_abort', { id: aborted }), ok(null));
  check('aborted export is gone', await append(aborted, MIB, chunk(1)), err('invalid_export'));

  // A reload in the middle of an export.
  const reloaded = await begin('save-reloaded', 'reloaded.bin', 2 * MIB);
  check('reloaded chunk', await append(reloaded, 0, chunk(0)), ok(MIB));
  sessionStorage.setItem('export-id', reloaded);
  resumeAt('reloaded');
  location.reload();
  return false;
}

async function reloadedPhase() {
  const id = sessionStorage.getItem('export-id');
  const chunk = seededBytes(MIB, 9);
  check('old id after reload: append', await append(id, MIB, chunk), err('invalid_export'));
  check('old id after reload: finish', await call('zor_export_finish', { id }), err('invalid_export'));
  check('old id after reload: abort', await call('zor_export_abort', { id }), err('invalid_export'));
}

// An export left open with one chunk written; the driver closes the window.
async function exitPhase() {
  const id = await begin('save-exit', 'exit.bin', 2 * MIB);
  check('exit chunk', await append(id, 0, seededBytes(MIB, 10)), ok(MIB));
  await fromDriver('window-closes');
}

export async function exportJourney(phase, argument, resumeAt) {
  if (phase === 'first') return firstPhase(resumeAt);
  if (phase === 'exit') return exitPhase();
  if (phase === 'reloaded') return reloadedPhase();
  throw new Error(`no export phase "${phase}"`);
}
