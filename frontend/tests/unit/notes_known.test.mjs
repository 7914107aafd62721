// What the notes screen knows of a vault beyond its own life: kept while the vault stays open,
// brought up to date from the journal alone, and let go when another vault opens or this one
// leaves the list or changes how it is read. Driven through a stand-in for the program.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadSource } from './load.mjs';

// known.ts with the client and the shared state it uses, in one bundle so that they are the
// same modules.
const loadKnown = () =>
  loadSource(
    "export * from './notes/known'; export { useBridge } from './client'; export { currentVault, vaults } from './state';",
  );

// A vault of a few pages with a journal; `calls` holds every command the feed sent.
function program() {
  const files = new Map([
    ['a/one.md', 'one'],
    ['a/two.md', 'two'],
    ['b.md', 'b'],
  ]);
  const journal = [];
  const calls = [];
  let emit = () => undefined;
  const tree = () => {
    const out = [];
    const dirs = new Set();
    for (const p of files.keys()) {
      for (let at = p.indexOf('/'); at > 0; at = p.indexOf('/', at + 1)) dirs.add(p.slice(0, at));
      out.push({ path: p, isDir: false, size: 1, modTime: '', hash: '', rev: 1 });
    }
    for (const d of dirs) out.push({ path: d, isDir: true, size: 0, modTime: '', hash: '', rev: 0 });
    return out.sort((x, y) => (x.path < y.path ? -1 : 1));
  };
  const bridge = {
    async invoke(name, { args }) {
      if (name === 'prefs_put') return {}; // the vault opened, remembered
      calls.push([name, args.path ?? args.sinceRev ?? null]);
      if (name === 'fs_tree')
        return tree().filter((e) =>
          args.prefix
            ? e.path === args.prefix || e.path.startsWith(args.prefix + '/')
            : args.depth !== 1 || !e.path.includes('/'),
        );
      if (name === 'fs_read') return { text: files.get(args.path), entry: {} };
      if (name === 'fs_changes')
        return {
          changes: journal.filter((c) => c.rev > args.sinceRev).slice(0, args.limit),
          latestRev: journal.length ? journal[journal.length - 1].rev : 3,
        };
      throw new Error(`no ${name}`);
    },
    listen(_channel, callback) {
      emit = callback;
      return () => undefined;
    },
  };
  const change = (c) => {
    const rev = (journal.length ? journal[journal.length - 1].rev : 3) + 1;
    if (c.op === 'delete') files.delete(c.path);
    else {
      if (c.fromPath) files.delete(c.fromPath);
      files.set(c.path, c.text ?? '');
    }
    journal.push({ rev, op: c.op, path: c.path, fromPath: c.fromPath, at: '2026-01-01T00:00:00Z', size: 1, hash: 'h' });
    emit({ type: 'change', vault: 'A' });
  };
  return { bridge, calls, change, tree, emit: (payload) => emit(payload) };
}

class FakeWorker {
  static made = [];
  constructor() {
    this.ended = false;
    FakeWorker.made.push(this);
  }
  postMessage() {}
  terminate() {
    this.ended = true;
  }
}

async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
}

// The module fresh, a program of its own, and vault A open and known.
async function openA() {
  const k = await loadKnown();
  const p = program();
  k.useBridge(p.bridge);
  const vault = { id: 'A', mode: 'copy' };
  k.vaults.set([vault]);
  k.currentVault.set('A');
  return { k, p, vault, known: k.knownVault(vault) };
}

globalThis.Worker = FakeWorker;
globalThis.window = new EventTarget();

test('a return finds the list and the pages read, and reads the journal from its place only', async () => {
  const { k, p, vault, known } = await openA();
  const shown = known.follow({});
  await known.started;
  await settle();
  assert.deepEqual(
    p.calls.map((c) => c[0]),
    ['fs_changes', 'fs_tree', 'fs_tree', 'fs_read', 'fs_read', 'fs_read'],
  );
  assert.ok(known.pagesRead);

  // Away from the screen: the journal moves on, its events pass unheard.
  shown();
  p.calls.length = 0;
  p.change({ op: 'put', path: 'new/deep/page.md', text: 'new' });
  p.change({ op: 'delete', path: 'b.md' });
  p.change({ op: 'rename', fromPath: 'a/two.md', path: 'c/two.md', text: 'two' });
  await settle();
  assert.deepEqual(p.calls, []);

  // Back: the same knowledge, and the journal after its place.
  assert.equal(k.knownVault(vault), known);
  const stop = known.follow({});
  await known.feed.catchUp();
  assert.deepEqual(p.calls, [
    ['fs_changes', 3],
    ['fs_read', 'new/deep/page.md'],
    ['fs_read', 'c/two.md'],
  ]);
  // The list as the tree would answer it now, without asking for the tree.
  assert.deepEqual(
    known.entries().map((e) => [e.path, e.isDir]),
    p.tree().map((e) => [e.path, e.isDir]),
  );
  assert.deepEqual(
    known.entries().find((e) => e.path === 'new/deep/page.md'),
    { path: 'new/deep/page.md', isDir: false, size: 1, modTime: '2026-01-01T00:00:00Z', hash: 'h', rev: 4 },
  );

  // A screen in view hears the events at once.
  p.calls.length = 0;
  p.change({ op: 'put', path: 'a/one.md', text: 'again' });
  await settle();
  assert.deepEqual(p.calls, [
    ['fs_changes', 6],
    ['fs_read', 'a/one.md'],
  ]);
  stop();
});

test('the first reading waits while no screen follows, and goes on from where it was', async () => {
  const { k, p, vault, known } = await openA();
  const shown = known.follow({});
  await known.started;
  shown(); // left as the first pages were asked for
  await settle();
  const reads = () => p.calls.filter((c) => c[0] === 'fs_read').map((c) => c[1]);
  // The two reads under way end; no other starts.
  assert.deepEqual(reads(), ['a/one.md', 'a/two.md']);
  assert.equal(known.pagesRead, false);
  const again = known.follow({});
  await settle();
  assert.deepEqual(reads(), ['a/one.md', 'a/two.md', 'b.md']);
  assert.ok(known.pagesRead);
  again();
});

test('a tree listed again keeps the changes that came after it was asked for', async () => {
  const { k, p, vault, known } = await openA();
  await known.started;
  const stop = known.follow({});
  const asked = known.feed.sinceRev;
  const before = p.tree();
  p.change({ op: 'put', path: 'late.md', text: 'late' });
  await settle();
  // The tree answered as it stood when it was asked for, after the change came in.
  known.setEntries(before, asked);
  assert.ok(known.entries().some((e) => e.path === 'late.md'));
  known.setEntries(p.tree(), known.feed.sinceRev);
  assert.equal(known.entries().filter((e) => e.path === 'late.md').length, 1);
  stop();
});

test('another vault opened, or this one forgotten, lets what was known of it go', async () => {
  const k = await loadKnown();
  const p = program();
  k.useBridge(p.bridge);
  const a = { id: 'A', mode: 'copy' };
  const b = { id: 'B', mode: 'copy' };
  k.vaults.set([a, b]);
  k.currentVault.set('A');
  const cases = [
    ['another vault opened', () => k.currentVault.set('B'), () => k.currentVault.set('A')],
    ['its copy forgotten', () => k.vaults.set([{ ...a, mode: 'remote' }, b]), () => k.vaults.set([a, b])],
    ['gone from the list', () => k.vaults.set([b]), () => k.vaults.set([a, b])],
  ];
  for (const [what, leave, back] of cases) {
    const known = k.knownVault(a);
    await known.started;
    const worker = FakeWorker.made[FakeWorker.made.length - 1];
    leave();
    back();
    assert.ok(worker.ended, what);
    const again = k.knownVault(a);
    assert.notEqual(again, known, what);
    await again.started;
  }
  // Read as a server-only vault, it is known afresh, and its events are heard with no screen.
  const remote = k.knownVault({ id: 'A', mode: 'remote' });
  await remote.started;
  await settle();
  p.calls.length = 0;
  p.emit({ type: 'change', vault: 'A', change: { rev: 9, op: 'put', path: 'r.md' } });
  await settle();
  assert.deepEqual(p.calls, [['fs_read', 'r.md']]);
});

test('a folder its last file left while away is gone from the list, as the store takes it away', async () => {
  const { k, p, vault, known } = await openA();
  const shown = known.follow({});
  await known.started;
  await settle();
  shown();
  p.change({ op: 'put', path: 'new/deep/page.md', text: 'new' });
  p.change({ op: 'put', path: 'new/kept.md', text: 'kept' });
  p.change({ op: 'delete', path: 'new/deep/page.md' });
  p.change({ op: 'rename', fromPath: 'a/one.md', path: 'c/one.md', text: 'one' });
  p.change({ op: 'delete', path: 'a/two.md' });
  await settle();
  const stop = known.follow({});
  await known.feed.catchUp();
  assert.deepEqual(
    known.entries().map((e) => [e.path, e.isDir]),
    p.tree().map((e) => [e.path, e.isDir]),
  );
  assert.ok(!known.entries().some((e) => e.path === 'a' || e.path === 'new/deep'));
  assert.ok(known.entries().some((e) => e.path === 'new' && e.isDir));
  stop();
});
