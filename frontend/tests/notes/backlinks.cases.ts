import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BacklinkIndex } from '../../src/notes/backlinks';
import { extractLinks } from '../../src/links';
import { VaultFeed, type Change } from '../../src/notes/vault_feed';
import { backlinkHandlers } from '../../src/workers/backlinks_handlers';

function indexOf(pages: Record<string, string>, others: string[] = []) {
  const index = new BacklinkIndex();
  index.setFiles([...Object.keys(pages), ...others]);
  for (const [path, text] of Object.entries(pages)) index.setPage(path, text);
  return index;
}
const from = (index: BacklinkIndex, path: string) => index.backlinks(path).map((b) => `${b.from}:${b.line}`);

test('every way a page is linked to counts, and code does not', () => {
  const index = indexOf({
    'Projects/Plan.md': '# Plan',
    'a.md': 'see [[Plan]]',
    'b.md': 'x\n[[Projects/Plan#Goals|the goals]]',
    'c.md': '[plan](Projects/Plan.md)',
    'Projects/d.md': '[plan](./Plan.md) and [web](https://example.org/Plan.md)',
    'e.md': '[[plan]] in any case',
    'f.md': '`[[Plan]]`\n```\n[[Plan]]\n```\n~~~~\n[[Plan]]\n~~~~',
    'g.md': '![[Plan]] embedded, [spaced](<Projects/Plan.md>), [esc](Projects%2FPlan.md)',
  });
  assert.deepEqual(from(index, 'Projects/Plan.md'), [
    'Projects/d.md:1',
    'a.md:1',
    'b.md:2',
    'c.md:1',
    'e.md:1',
    'g.md:1',
  ]);
  assert.equal(index.backlinks('Projects/Plan.md')[2].context, '[[Projects/Plan#Goals|the goals]]');
});

test('a name that several pages share points at the one in a Wiki folder, else nowhere', () => {
  const index = indexOf({
    'x/Topic.md': '',
    'y/Topic.md': '',
    'Wiki/Note.md': '',
    'z/Note.md': '',
    'l.md': '[[Topic]] [[Note]]',
  });
  assert.deepEqual(from(index, 'x/Topic.md'), []);
  assert.deepEqual(from(index, 'y/Topic.md'), []);
  assert.deepEqual(from(index, 'Wiki/Note.md'), ['l.md:1']);
  // A path suffix names one of them.
  index.setPage('l.md', '[[x/Topic]]');
  assert.deepEqual(from(index, 'x/Topic.md'), ['l.md:1']);
});

test('a link by name follows the files that exist', () => {
  const index = indexOf({ 'a.md': '[[Ideas]]' });
  assert.deepEqual(from(index, 'Ideas.md'), []);
  index.setPage('Ideas.md', 'new page');
  assert.deepEqual(from(index, 'Ideas.md'), ['a.md:1']);
  index.remove('Ideas.md');
  index.setPage('old/Ideas.md', '');
  assert.deepEqual(from(index, 'old/Ideas.md'), ['a.md:1']);
});

test('extractLinks leaves URLs, anchors and empty targets out', () => {
  const links = extractLinks('[a](#top) [b](mailto:x@y) [[ ]] [c](notes/n.md#part)');
  assert.deepEqual(links, [{ kind: 'markdown', target: 'notes/n.md', line: 1 }]);
});

// A local copy's journal, as fs_tree, fs_read and fs_changes show it.
class FakeCopy {
  files = new Map<string, string>();
  journal: Change[] = [];
  reads = 0;
  put(path: string, text: string) {
    this.files.set(path, text);
    this.journal.push({ rev: this.journal.length + 1, op: 'put', path });
  }
  del(path: string) {
    this.files.delete(path);
    this.journal.push({ rev: this.journal.length + 1, op: 'delete', path });
  }
  move(from: string, to: string) {
    this.files.set(to, this.files.get(from)!);
    this.files.delete(from);
    this.journal.push({ rev: this.journal.length + 1, op: 'rename', path: to, fromPath: from });
  }
  invoke = async <T>(name: string, args: any): Promise<T> => {
    switch (name) {
      case 'fs_tree':
        return [...this.files.keys()].map((path) => ({ path, isDir: false, rev: 1 })) as T;
      case 'fs_read':
        this.reads++;
        if (!this.files.has(args.path)) throw { code: 'not_found', message: 'not found' };
        return { text: this.files.get(args.path) } as T;
      case 'fs_changes': {
        const after = this.journal.filter((c) => c.rev > args.sinceRev);
        return { changes: after.slice(0, args.limit ?? 500), latestRev: this.journal.length } as T;
      }
    }
    throw new Error('unexpected command ' + name);
  };
}

// The feed wired to the worker's handler, as the screen wires it.
async function fed(copy: FakeCopy) {
  const feed = new VaultFeed(copy.invoke, 'V', true);
  const worker = backlinkHandlers();
  const ask = (path: string) => worker.query({ path }).map((b) => b.from);
  feed.add({
    files: (entries) => worker.files({ paths: entries.map((e) => e.path) }),
    page: (path, text) => worker.page({ path, text }),
    remove: (path) => worker.remove({ path }),
    rename: (from, to) => worker.rename({ from, to }),
    changed: (c) => (c.op === 'put' ? worker.file({ path: c.path }) : undefined),
  });
  await feed.start();
  await new Promise((r) => setTimeout(r, 10));
  return { feed, ask };
}

test('the index follows the journal after each change event', async () => {
  const copy = new FakeCopy();
  copy.put('Target.md', '# Target');
  copy.put('a.md', '[[Target]]');
  const { feed, ask } = await fed(copy);
  assert.deepEqual(ask('Target.md'), ['a.md']);

  copy.put('b.md', 'also [[Target]]');
  copy.put('a.md', 'no link now');
  feed.onEvent({ type: 'change', vault: 'V', change: {} });
  feed.onEvent({ type: 'change', vault: 'OTHER', change: {} });
  await feed.catchUp();
  assert.deepEqual(ask('Target.md'), ['b.md']);

  // A rename and the rewritten link in another page arrive as two changes.
  copy.move('Target.md', 'Renamed.md');
  copy.put('b.md', 'also [[Renamed]]');
  copy.del('a.md');
  feed.onEvent({ type: 'sync', vault: 'V', status: {} });
  await feed.catchUp();
  assert.deepEqual(ask('Renamed.md'), ['b.md']);
  assert.deepEqual(ask('Target.md'), []);
  assert.equal(feed.sinceRev, copy.journal.length);
});

test('the first reading of the pages says how far it has come, so a part is never shown as the whole', async () => {
  const copy = new FakeCopy();
  for (let i = 0; i < 5; i++) copy.put(`p${i}.md`, '[[T]]');
  copy.put('T.md', '');
  const feed = new VaultFeed(copy.invoke, 'V', true);
  const worker = backlinkHandlers();
  const seen: string[] = [];
  feed.add({
    page: (path, text) => worker.page({ path, text }),
    // What the panel would say at each step: the links found so far, and whether that is all.
    reading: (read, of) => seen.push(`${read}/${of}:${worker.query({ path: 'T.md' }).length}`),
  });
  await feed.start();
  await new Promise((r) => setTimeout(r, 10));
  assert.equal(seen[0], '0/6:0');
  assert.equal(seen.at(-1), '6/6:5');
  assert.equal(seen.length, 7);
  // Each step's count of links is what the pages read by then hold, never more.
  for (const step of seen) {
    const [read, found] = step.split(':');
    assert.ok(Number(found) <= Number(read!.split('/')[0]), step);
  }
});

test('a long journal is read page by page, each change once', async () => {
  const copy = new FakeCopy();
  copy.put('T.md', '');
  const { feed, ask } = await fed(copy);
  for (let i = 0; i < 1203; i++) copy.put(`p${i}.md`, '[[T]]');
  const readsBefore = copy.reads;
  await feed.catchUp();
  assert.equal(ask('T.md').length, 1203);
  assert.equal(copy.reads - readsBefore, 1203);
});

test('the page reads give way to a search: none is sent while one is out or just after a key', async () => {
  const { ReadGate } = await import('../../src/notes/read_gate');
  let now = 0;
  const timers: { run: () => void; at: number }[] = [];
  const fire = (at: number) => {
    now = at;
    for (const t of timers.splice(0))
      if (t.at <= now) t.run();
      else timers.push(t);
  };
  const gate = new ReadGate(
    () => now,
    (run, ms) => {
      const t = { run, at: now + ms };
      timers.push(t);
      return () => void timers.splice(timers.indexOf(t), 1);
    },
  );
  const settle = () => new Promise((r) => setTimeout(r, 5));
  const copy = new FakeCopy();
  for (let i = 0; i < 6; i++) copy.put(`p${i}.md`, '[[T]]');
  const searching = gate.hold();
  const feed = new VaultFeed(copy.invoke, 'V', true, 2, gate);
  await feed.start();
  await settle();
  assert.equal(copy.reads, 0, 'no read while a search is out');
  gate.quiet(400);
  searching();
  searching(); // a second release changes nothing
  await settle();
  assert.equal(copy.reads, 0, 'nor in the moment after a key');
  fire(200);
  gate.quiet(400); // another key: the quiet runs on
  fire(400);
  await settle();
  assert.equal(copy.reads, 0, 'a later key moves the end of the quiet');
  assert.equal(timers.length, 1, 'one timer waits for it');
  fire(600);
  await settle();
  assert.equal(copy.reads, 6, 'then every page is read');
  assert.ok(gate.isOpen());
});
