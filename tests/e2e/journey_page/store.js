// Store and history: several stores committed with their generations, a
// conflict, snapshots (full, selection, reduced), assets of 1 MiB and of the
// largest size written and read back with their digests checked here, a
// staged asset committed, the history read and one maintenance step. The
// "restart" phase runs in a new process on the same data folder and reads
// everything back.
import {
  call, check, err, fromBase64, ok, seededBytes, sha256Hex, toBase64, utf8Length,
} from './harness.js';

const ACCOUNT = 'Jörð 旅程 ✓';
const OTHER = 'someone else';
const key = (id) => JSON.stringify([ACCOUNT, id]);
const STORES = ['cache', 'outbox', 'assets', 'backups', 'versions', 'receipts', 'conflicts', 'migration', 'workspaces', 'ai'];
const MIB = 1048576;
const LARGEST_ASSET = 50 * MIB;
const OLD_VERSIONS = 140;

const record = (id, fields) => ({ accountId: ACCOUNT, key: key(id), ...fields });

// --- the data the journey writes, the same in both phases ---

const resultState = { title: 'Endfassung ✓', count: 2 };
const firstOutbox = record('o-1', {
  workspaceId: 'ws-1', baseState: { title: 'Entwurf' }, resultState, patches: [{ op: 'replace', path: '/title' }],
  note: 'naïve café',
});
const outboxOne = { ...firstOutbox, note: 'überarbeitet' };
const outboxTwo = record('o-2', { workspaceId: 'ws-1', patches: [], note: '第二' });
const outboxThree = record('o-3', { workspaceId: 'ws-1', resultState: null, note: 'drei' });
const backup = record('b-1', { label: 'Sicherung', document: { pages: ['eins', 'zwei'] } });
const library = record('__library__', {
  workspaceId: '__library__', localRevision: 0,
  state: { spaces: [{ id: 'ws-trash', trashedAt: 1700000000000 }, { id: 'ws-1', trashedAt: 0 }] },
});
const workspaces = [
  library,
  record('ws-1', { workspaceId: 'ws-1', localRevision: 3, title: 'Reise' }),
  // Its current revision is its oldest version, which maintenance keeps.
  record('ws-old', { workspaceId: 'ws-old', localRevision: 1, title: 'Archiv' }),
];
const recentVersions = [
  record('v-1-1', { workspaceId: 'ws-1', createdAt: 1700000000000, localRevision: 1, source: 'local', cloudRevision: 7 }),
  record('v-1-2', { workspaceId: 'ws-1', createdAt: 1700000100000, localRevision: 2 }),
  record('v-1-3', { workspaceId: 'ws-1', createdAt: 1700000100000, localRevision: 3, source: 'cloud', cloudRevision: null }),
];
// 140 versions of 2020, one a minute: the newest 100 stay live, and each
// maintenance step archives up to 32 of the rest but the current revision.
const oldVersions = Array.from({ length: OLD_VERSIONS }, (_, i) => record(`v-old-${String(i).padStart(3, '0')}`, {
  workspaceId: 'ws-old', createdAt: 1600000000000 + i * 60000, localRevision: i + 1, source: 'local',
  cloudRevision: null, body: `Fassung ${i}: ${'Lorem ipsum dolor sit amet. '.repeat(12)}`,
}));
const receipt = record('r-1', {
  workspaceId: 'ws-1', resultState, baseState: { title: 'Entwurf' }, patches: [{ op: 'replace' }], status: 'applied',
});
const numbers = record('m-1', {
  numbers: [0, 0.1, -2.5e-7, 1e21, 9007199254740991, -9007199254740991, 5e-324, 1.7976931348623157e308, 1.5, 1e16],
  text: 'nul\u0000 tab\t quote" backslash\\ line\u2028 emoji 🙂 中文',
});
const cached = record('c-1', { blob: 'x'.repeat(100) });
const firstAsset = { bytes: seededBytes(MIB, 1), id: 'a-1', mime: 'application/octet-stream' };
const largestAsset = { bytes: seededBytes(LARGEST_ASSET, 2), id: 'a-big', mime: 'video/mp4' };
const assetRecord = (asset) => record(asset.id, { assetId: asset.id, metadata: { name: `${asset.id} ✓.bin` } });

// The stored form of a receipt: the result state replaced by its digest.
// A removed member takes the place of the object's last member.
async function compacted(value) {
  const entries = Object.entries({ ...value, resultStateSha256: await sha256Hex(new TextEncoder().encode(JSON.stringify(value.resultState))) });
  const order = entries.map(([name]) => name);
  for (const name of ['resultState', 'baseState', 'patches']) {
    const at = order.indexOf(name);
    if (at < 0) continue;
    const last = order.pop();
    if (last !== name) order[at] = last;
  }
  const values = Object.fromEntries(entries);
  return Object.fromEntries(order.map((name) => [name, values[name]]));
}

const without = (value, names) => Object.fromEntries(Object.entries(value).filter(([name]) => !names.includes(name)));

// Byte order of the key texts, as the store lists records.
function byKey(a, b) {
  const x = new TextEncoder().encode(a.key);
  const y = new TextEncoder().encode(b.key);
  for (let i = 0; i < Math.min(x.length, y.length); i += 1) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}
const sorted = (records) => [...records].sort(byKey);

const versionRow = (v) => ({
  key: v.key, accountId: ACCOUNT, workspaceId: v.workspaceId, localRevision: v.localRevision, createdAt: v.createdAt,
  source: v.source === undefined ? null : v.source, cloudRevision: v.cloudRevision === undefined ? null : v.cloudRevision,
});
const cursor = (row) => ({ key: row.key, createdAt: row.createdAt, localRevision: row.localRevision });
// Newest first; the i-th old version sits at position 139 - i.
const oldNewestFirst = [...oldVersions].reverse();
// The candidates of a maintenance step: positions 100 and later but the
// current revision (the oldest, position 139), 32 at the most.
const archivedByStep = (steps) => oldNewestFirst.slice(100, 139).slice(0, 32 * steps);

async function blobOf(asset) {
  return { sha256: await sha256Hex(asset.bytes), bytes: asset.bytes.length, mime: asset.mime };
}

// Everything stored once the first phase has run, as a snapshot of every
// store answers it.
async function storedState() {
  const firstBlob = await blobOf(firstAsset);
  const largestBlob = await blobOf(largestAsset);
  const archived = new Set(archivedByStep(1).map((v) => v.key));
  const records = {
    cache: [cached],
    outbox: sorted([outboxOne, outboxThree]),
    assets: [
      { ...assetRecord(firstAsset), blob: firstBlob, status: 'synced' },
      { ...assetRecord(largestAsset), blob: largestBlob, status: 'local', recoveredStaging: true },
    ],
    backups: [backup],
    versions: sorted([...recentVersions, ...oldVersions.filter((v) => !archived.has(v.key))]),
    receipts: [await compacted(receipt)],
    conflicts: [],
    migration: [numbers],
    workspaces: sorted(workspaces),
    ai: [],
  };
  const generations = {
    cache: 1, outbox: 2, assets: 1, backups: 1, versions: 1 + 32, receipts: 1, conflicts: 0, migration: 1,
    workspaces: 1, ai: 0,
  };
  const ordered = (map) => Object.fromEntries(Object.keys(map).sort().map((name) => [name, map[name]]));
  return { generations: ordered(generations), records: ordered(records) };
}

const budget = {
  jsonBytes: [...workspaces, cached, ...recentVersions, ...oldVersions].reduce((sum, r) => sum + utf8Length(JSON.stringify(r)), 0),
  assetBytes: MIB + LARGEST_ASSET,
  portableLimitBytes: 209715200,
  safe: true,
};

const history = (action, options) => call('zor_native_history', { account: ACCOUNT, action, options });
const snapshot = (stores, selection, metadata) => call('zor_native_snapshot', { account: ACCOUNT, stores, selection, metadata });
const commit = (expected, changes) => call('zor_native_commit', { account: ACCOUNT, expected, changes });
const put = (store, value) => ({ store, key: value.key, kind: 'put', value });

// WebKit releases the script context that carries the page's messages after
// ten seconds without one. In sanitizer builds that release has crashed the
// program after a reply of tens of megabytes (inside WebKit's script engine),
// so while a large asset crosses the bridge the page goes on calling an
// in-place command, as a page that polls would.
async function keepingContext(pending) {
  const beat = setInterval(() => call('zor_auth_link_pending'), 2000);
  try {
    return await pending;
  } finally {
    clearInterval(beat);
  }
}

async function readsBack(asset) {
  const answer = await keepingContext(call('zor_native_read_asset', { account: ACCOUNT, key: key(asset.id) }));
  if (!answer.ok) return answer;
  const bytes = fromBase64(answer.value);
  return ok({ bytes: bytes.length, sha256: await sha256Hex(bytes) });
}

async function writeAsset(asset, withRecord) {
  return keepingContext(call('zor_native_write_asset', {
    account: ACCOUNT, bytes: toBase64(asset.bytes), mime: asset.mime, record: withRecord ? assetRecord(asset) : null,
  }));
}

// A maintenance step's answer, its archive size and its time checked in
// place: the archive is compressed, and the step ends while it is awaited.
async function maintain() {
  const before = Date.now();
  const answer = await history('maintain', null);
  const after = Date.now();
  if (!answer.ok) return answer;
  const { processed, done, rawBytes, compressedBytes, createdAt } = answer.value;
  return ok({
    processed, done, rawBytes, compressed: compressedBytes > 0 && compressedBytes < rawBytes,
    createdAt: createdAt >= before && createdAt <= after,
  });
}
const maintained = (versions) => ok({
  processed: versions.length,
  done: versions.length < 32,
  rawBytes: versions.reduce((sum, v) => sum + utf8Length(JSON.stringify(v)), 0),
  compressed: true,
  createdAt: true,
});

async function checkHistory() {
  const wsOne = [recentVersions[2], recentVersions[1], recentVersions[0]].map(versionRow);
  const first = await history('page', { workspaceId: 'ws-1', limit: 2 });
  check('history page', first, ok({ rows: wsOne.slice(0, 2), nextBefore: cursor(wsOne[1]) }));
  check('history next page', await history('page', { workspaceId: 'ws-1', limit: 2, before: first.value.nextBefore }),
        ok({ rows: wsOne.slice(2), nextBefore: null }));
  // Live and archived versions in one order.
  const oldRows = oldNewestFirst.map(versionRow);
  const oldPage = await history('page', { workspaceId: 'ws-old', limit: 250 });
  check('history page over live and archived', oldPage, ok({ rows: oldRows.slice(0, 100), nextBefore: cursor(oldRows[99]) }));
  check('history last page over live and archived',
        await history('page', { workspaceId: 'ws-old', limit: 100, before: oldPage.value.nextBefore }),
        ok({ rows: oldRows.slice(100), nextBefore: null }));
  check('history get live', await history('get', { key: key('v-1-2') }), ok(recentVersions[1]));
  check('history get archived', await history('get', { key: oldVersions[20].key }), ok(oldVersions[20]));
  check('history get missing', await history('get', { key: key('v-none') }), ok(null));
  check('history get of another account', await history('get', { key: JSON.stringify([OTHER, 'v-1-1']) }),
        err('invalid_record'));
  check('history budget', await history('budget', null), ok(budget));
  check('receipt matches', await history('receiptMatch', { key: key('r-1'), state: resultState }), ok(true));
  check('receipt member order counts', await history('receiptMatch', { key: key('r-1'), state: { count: 2, title: 'Endfassung ✓' } }),
        ok(false));
  check('no such receipt', await history('receiptMatch', { key: key('r-none'), state: resultState }), ok(false));
}

async function firstPhase() {
  // Refusals before any data.
  check('unknown store', await snapshot(['cache', 'Cache']), err('invalid_store'));
  check('empty account', await call('zor_native_snapshot', { account: '', stores: [] }), err('invalid_identity'));
  const badGeneration = await commit({ outbox: -1 }, []);
  check('negative generation refused by the bridge',
        !badGeneration.ok && badGeneration.error.startsWith('invalid args `expected` for command `zor_native_commit`: '), true);
  check('never written', await snapshot(['ai', 'conflicts']), ok({ generations: { ai: 0, conflicts: 0 }, records: { ai: [], conflicts: [] } }));

  // One batch over seven stores.
  const firstBatch = [
    put('outbox', firstOutbox), put('outbox', outboxTwo), put('backups', backup),
    ...workspaces.map((w) => put('workspaces', w)), ...recentVersions.map((v) => put('versions', v)),
    ...oldVersions.map((v) => put('versions', v)), put('receipts', receipt), put('migration', numbers), put('cache', cached),
  ];
  const zero = { backups: 0, cache: 0, migration: 0, outbox: 0, receipts: 0, versions: 0, workspaces: 0 };
  check('commit', await commit(zero, firstBatch),
        ok({ backups: 1, cache: 1, migration: 1, outbox: 1, receipts: 1, versions: 1, workspaces: 1 }));
  check('conflict', await commit({ outbox: 0 }, []), err('local_conflict'));
  check('nothing to change', await commit({ outbox: 1 }, []), ok({}));
  check('change of a store not expected', await commit({ outbox: 1 }, [put('cache', cached)]), err('invalid_store'));
  check('second commit raises only what it changes',
        await commit({ outbox: 1, receipts: 1 }, [
          put('outbox', outboxOne), { store: 'outbox', key: outboxTwo.key, kind: 'delete' },
          ['outbox', outboxThree.key, 'add', outboxThree],
        ]),
        ok({ outbox: 2 }));
  check('add of an existing key', await commit({ outbox: 2 }, [{ store: 'outbox', key: outboxThree.key, kind: 'add', value: outboxThree }]),
        err('storage_failed'));

  // Snapshots: full, by selection, reduced.
  const full = await snapshot(['outbox', 'receipts', 'migration', 'outbox']);
  check('snapshot', full, ok({
    generations: { migration: 1, outbox: 2, receipts: 1 },
    records: { migration: [numbers], outbox: [outboxOne, outboxThree], receipts: [await compacted(receipt)] },
  }));
  check('snapshot by selection', await snapshot(['outbox', 'backups'], { outbox: [outboxThree.key, key('o-none'), outboxThree.key] }),
        ok({ generations: { backups: 1, outbox: 2 }, records: { backups: [backup], outbox: [outboxThree, outboxThree] } }));
  check('snapshot selection of another account', await snapshot(['outbox'], { outbox: [JSON.stringify([OTHER, 'o-1'])] }),
        err('invalid_record'));
  const reducedOutbox = (v) => ({ ...without(v, ['baseState', 'resultState', 'patches']), payloadBytes: utf8Length(JSON.stringify(v)) });
  check('snapshot reduced', await snapshot(['outbox', 'backups'], null, ['outbox', 'backups', 'versions']), ok({
    generations: { backups: 1, outbox: 2 },
    records: { backups: [without(backup, ['document'])], outbox: [reducedOutbox(outboxOne), reducedOutbox(outboxThree)] },
  }));

  // Assets: 1 MiB staged, read back, committed; the largest size staged and
  // read back; a text over the limit refused before it is decoded.
  const firstBlob = await blobOf(firstAsset);
  check('asset staged', await writeAsset(firstAsset, true), ok(firstBlob));
  check('staged asset listed', await snapshot(['assets']), ok({
    generations: { assets: 0 },
    records: { assets: [{ ...assetRecord(firstAsset), blob: firstBlob, status: 'local', recoveredStaging: true }] },
  }));
  check('staged asset read back', await readsBack(firstAsset), ok({ bytes: MIB, sha256: firstBlob.sha256 }));
  const committedAsset = { ...assetRecord(firstAsset), blob: firstBlob, status: 'synced' };
  check('asset committed', await commit({ assets: 0 }, [put('assets', committedAsset)]), ok({ assets: 1 }));
  check('committed asset listed once', await snapshot(['assets']), ok({ generations: { assets: 1 }, records: { assets: [committedAsset] } }));
  check('committed asset read back', await readsBack(firstAsset), ok({ bytes: MIB, sha256: firstBlob.sha256 }));
  const largestBlob = await blobOf(largestAsset);
  check('largest asset', await writeAsset(largestAsset, true), ok(largestBlob));
  check('largest asset read back', await readsBack(largestAsset), ok({ bytes: LARGEST_ASSET, sha256: largestBlob.sha256 }));
  check('text over the limit refused before decoding',
        await keepingContext(call('zor_native_write_asset', { account: ACCOUNT, bytes: 'A'.repeat(73400321), mime: 'x' })),
        err('asset_too_large'));
  check('not Base64', await call('zor_native_write_asset', { account: ACCOUNT, bytes: 'abc', mime: 'x' }), err('invalid_record'));
  check('no such asset', await call('zor_native_read_asset', { account: ACCOUNT, key: key('a-none') }), err('asset_missing'));

  // History, then one maintenance step archives 32 old versions; every
  // read answers the same afterwards.
  check('unknown history action', await history('Maintain', null), err('invalid_record'));
  check('maintenance step', await maintain(), maintained(archivedByStep(1)));
  await checkHistory();
  check('stored state', await snapshot(STORES), ok(await storedState()));
}

async function restartPhase() {
  check('stored state after restart', await snapshot(STORES), ok(await storedState()));
  check('generations kept', await commit({ outbox: 1 }, []), err('local_conflict'));
  check('committed asset after restart', await readsBack(firstAsset), ok({ bytes: MIB, sha256: (await blobOf(firstAsset)).sha256 }));
  check('staged asset after restart', await readsBack(largestAsset),
        ok({ bytes: LARGEST_ASSET, sha256: (await blobOf(largestAsset)).sha256 }));
  await checkHistory();
  // The next step archives the other 7 candidates and is done.
  check('maintenance step after restart', await maintain(),
        maintained(archivedByStep(2).slice(32)));
  check('history budget after the step', await history('budget', null), ok(budget));
}

export async function storeJourney(phase) {
  if (phase === 'first') await firstPhase();
  else if (phase === 'restart') await restartPhase();
  else throw new Error(`no store phase "${phase}"`);
}
