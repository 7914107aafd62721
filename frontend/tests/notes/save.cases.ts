import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PageSession, STALE_MESSAGE, type PageIO } from '../../src/notes/save';
import { broughtLines, merge3, mergeBoth, MARK_MINE, MARK_THEIRS } from '../../src/notes/merge';

// A vault file with the store's parent-revision rule: a write names the revision it was made
// from, and a write from an older one is refused as the command refuses it.
class FakeVault implements PageIO {
  files = new Map<string, { text: string; rev: number }>();
  rev = 0;
  writes: { text: string; parentRev: number }[] = [];
  async read(path: string) {
    const f = this.files.get(path);
    if (!f) throw { code: 'not_found', message: 'not found' };
    return { ...f };
  }
  async write(path: string, text: string, parentRev: number) {
    this.writes.push({ text, parentRev });
    const f = this.files.get(path);
    if ((f?.rev ?? 0) !== parentRev) {
      throw { code: 'conflict', message: STALE_MESSAGE, details: { entry: { path, rev: f?.rev } } };
    }
    this.files.set(path, { text, rev: ++this.rev });
    return { rev: this.rev };
  }
  // Another device's write, as a sync applies it.
  other(path: string, text: string) {
    this.files.set(path, { text, rev: ++this.rev });
    return this.rev;
  }
}

// Timers run only when the test says so.
function manualClock() {
  const pending: (() => void)[] = [];
  return {
    schedule: (run: () => void) => {
      pending.push(run);
      return () => pending.splice(pending.indexOf(run) >>> 0, 1);
    },
    async fire() {
      for (const run of pending.splice(0)) run();
      await new Promise((r) => setTimeout(r, 0));
    },
    get armed() {
      return pending.length;
    },
  };
}

async function opened(text: string) {
  const vault = new FakeVault();
  vault.other('p.md', text);
  const clock = manualClock();
  const s = new PageSession('p.md', vault, clock.schedule);
  await s.load();
  return { vault, clock, s };
}

test('typing is saved after a pause, naming the revision it was made from', async () => {
  const { vault, clock, s } = await opened('one');
  s.edit('one t');
  s.edit('one two');
  assert.equal(s.state, 'dirty');
  assert.equal(vault.writes.length, 0, 'no save per key');
  await clock.fire();
  assert.deepEqual(vault.writes, [{ text: 'one two', parentRev: 1 }]);
  assert.equal(s.state, 'saved');
  s.edit('one two three');
  await s.flush();
  assert.deepEqual(vault.writes[1], { text: 'one two three', parentRev: 2 });
  assert.equal(vault.files.get('p.md')!.text, 'one two three');
});

test('a held save pause saves nothing until an explicit save, and arms again when let go', async () => {
  const { vault, clock, s } = await opened('one');
  s.edit('one t');
  s.holdSavePause(true);
  assert.equal(clock.armed, 0, 'the pause already armed is dropped');
  s.edit('one two');
  assert.equal(clock.armed, 0);
  assert.equal(s.state, 'dirty');
  await s.flush();
  assert.deepEqual(vault.writes, [{ text: 'one two', parentRev: 1 }]);
  s.edit('one two three');
  s.holdSavePause(false);
  assert.equal(clock.armed, 1);
  await clock.fire();
  assert.equal(vault.files.get('p.md')!.text, 'one two three');
});

test('an edit given as a way to read the text is read once, when a save needs it', async () => {
  const { vault, clock, s } = await opened('one');
  let reads = 0;
  const typed = (text: string) => () => (reads++, text);
  s.edit(typed('one t'));
  s.edit(typed('one two'));
  assert.equal(s.dirty, true);
  assert.equal(s.state, 'dirty');
  assert.equal(reads, 0, 'no copy of the text per key');
  await clock.fire();
  assert.equal(reads, 1);
  assert.deepEqual(vault.writes, [{ text: 'one two', parentRev: 1 }]);
  // Typed back to what is saved: nothing to write.
  s.edit(typed('one two'));
  await s.flush();
  assert.equal(vault.writes.length, 1);
  assert.equal(s.state, 'saved');
  assert.equal(s.dirty, false);
});

test('text typed while a save runs is saved next, not lost', async () => {
  const { vault, s } = await opened('a');
  s.edit('ab');
  const first = s.flush();
  s.edit('abc'); // arrives while the first write is in flight
  await first;
  await s.flush();
  assert.equal(vault.files.get('p.md')!.text, 'abc');
  assert.equal(s.state, 'saved');
  assert.equal(s.dirty, false);
});

test("a save that meets a newer version keeps the person's text and holds both", async () => {
  const { vault, s } = await opened('title\nmiddle\nend');
  vault.other('p.md', 'title\nmiddle\nend\nfrom the phone');
  s.edit('TITLE\nmiddle\nend');
  await s.flush();
  assert.equal(s.state, 'conflict');
  assert.equal(s.text, 'TITLE\nmiddle\nend', "the person's text stays in the editor");
  assert.equal(vault.files.get('p.md')!.text, 'title\nmiddle\nend\nfrom the phone', 'nothing overwritten');
  assert.equal(s.conflict!.theirs.text, 'title\nmiddle\nend\nfrom the phone');
  assert.equal(s.conflict!.merged, 'TITLE\nmiddle\nend\nfrom the phone', 'separate changes merge cleanly');
  // Typing on holds no save while the conflict stands.
  s.edit('TITLE!\nmiddle\nend');
  await s.flush();
  assert.equal(vault.writes.length, 1);
});

test('each answer to a conflict', async (t) => {
  const cases: [choice: 'mine' | 'theirs' | 'merged', merged: string | undefined, expected: string][] = [
    ['mine', undefined, 'mine'],
    ['theirs', undefined, 'theirs'],
    ['merged', 'both of them', 'both of them'],
  ];
  for (const [choice, merged, expected] of cases) {
    await t.test(choice, async () => {
      const { vault, s } = await opened('base');
      vault.other('p.md', 'theirs');
      s.edit('mine');
      await s.flush();
      assert.equal(s.state, 'conflict');
      const writes = vault.writes.length;
      await s.resolve(choice, merged);
      assert.equal(vault.files.get('p.md')!.text, expected);
      assert.equal(s.text, expected);
      assert.equal(s.state, 'saved');
      // Only a written answer writes, and it names the other version as its parent.
      if (choice === 'theirs') assert.equal(vault.writes.length, writes);
      else assert.equal(vault.writes.at(-1)!.parentRev, 2);
    });
  }
});

test('an answer that meets a third version raises the conflict again', async () => {
  const { vault, s } = await opened('base');
  vault.other('p.md', 'second');
  s.edit('mine');
  await s.flush();
  vault.other('p.md', 'third');
  await s.resolve('mine');
  assert.equal(s.state, 'conflict');
  assert.equal(s.conflict!.theirs.text, 'third');
  assert.equal(vault.files.get('p.md')!.text, 'third');
});

test('a change from elsewhere reloads a clean page and flags an edited one', async () => {
  const { vault, s } = await opened('v1');
  const why: string[] = [];
  s.onChange((_, w) => why.push(w));
  await s.changedRemotely(vault.other('p.md', 'v2'));
  assert.equal(s.text, 'v2');
  assert.equal(s.base.rev, 2);
  assert.ok(why.includes('reloaded'));

  s.edit('v2 edited');
  await s.changedRemotely(vault.other('p.md', 'v3'));
  assert.equal(s.text, 'v2 edited', 'unsaved edits are never replaced');
  assert.equal(s.changedElsewhere, true);
  assert.ok(why.includes('flagged'));
});

test("the page's own saves do not count as changes from elsewhere", async () => {
  const { vault, s } = await opened('v1');
  s.edit('v2');
  await s.flush();
  const reads: string[] = [];
  const read = vault.read.bind(vault);
  vault.read = async (p) => (reads.push(p), read(p));
  await s.changedRemotely(s.base.rev);
  assert.deepEqual(reads, []);
  assert.equal(s.changedElsewhere, false);
});

test('a failed save keeps the edits and tries again', async () => {
  const { vault, clock, s } = await opened('v1');
  const write = vault.write.bind(vault);
  let down = true;
  vault.write = async (p, t, r) => {
    if (down) throw { code: 'unavailable', message: 'the server cannot be reached' };
    return write(p, t, r);
  };
  s.edit('v2');
  await s.flush();
  assert.equal(s.state, 'error');
  assert.equal(s.lastError!.message, 'the server cannot be reached');
  assert.equal(clock.armed, 1, 'a retry is armed');
  down = false;
  await clock.fire();
  await s.flush();
  assert.equal(vault.files.get('p.md')!.text, 'v2');
  assert.equal(s.state, 'saved');
});

test('a page deleted elsewhere while edited is written again as a new page', async () => {
  const { vault, s } = await opened('v1');
  vault.files.delete('p.md');
  s.edit('still mine');
  await s.flush();
  assert.equal(s.deleted, true, 'the view is told');
  assert.equal(vault.files.get('p.md')!.text, 'still mine');
  assert.equal(vault.writes.at(-1)!.parentRev, 0);
});

test('merge3', async (t) => {
  const cases: [name: string, base: string, mine: string, theirs: string, merged: string, conflicts: number][] = [
    ['only mine changed', 'a\nb\nc', 'a\nB\nc', 'a\nb\nc', 'a\nB\nc', 0],
    ['separate lines', 'a\nb\nc\nd', 'A\nb\nc\nd', 'a\nb\nc\nD', 'A\nb\nc\nD', 0],
    ['insert and delete', 'a\nb\nc', 'a\nnew\nb\nc', 'a\nb', 'a\nnew\nb', 0],
    ['both made the same edit', 'a\nb', 'a\nx', 'a\nx', 'a\nx', 0],
    [
      'same line two ways',
      'a\nb\nc',
      'a\nmine\nc',
      'a\ntheirs\nc',
      `a\n${MARK_MINE}\nmine\n=======\ntheirs\n${MARK_THEIRS}\nc`,
      1,
    ],
    ['both appended', 'a', 'a\nm', 'a\nt', `a\n${MARK_MINE}\nm\n=======\nt\n${MARK_THEIRS}`, 1],
  ];
  for (const [name, base, mine, theirs, merged, conflicts] of cases) {
    await t.test(name, () => assert.deepEqual(merge3(base, mine, theirs), { text: merged, conflicts }));
  }
});

test('mergeBoth keeps what only one version has and marks what both changed', () => {
  assert.deepEqual(mergeBoth('a\nmine only\nb\nx', 'a\nb\ntheirs only\nx'), {
    text: 'a\nmine only\nb\ntheirs only\nx',
    conflicts: 0,
  });
  assert.deepEqual(mergeBoth('a\nM\nz', 'a\nT\nz'), {
    text: `a\n${MARK_MINE}\nM\n=======\nT\n${MARK_THEIRS}\nz`,
    conflicts: 1,
  });
});

test('the lines a merge brought are those the page here did not have', () => {
  const cases: [before: string, after: string, brought: number[]][] = [
    ['# Plan\nline one\nline four, from alpha\n', '# Plan\nline one, from bravo\nline four, from alpha\n', [2]],
    ['a\nb', 'a\nnew\nb\nend', [2, 4]],
    ['a\nb\nc', 'a\nc', []], // a line the other edit took out leaves nothing to mark
    ['same', 'same', []],
    ['x\nx', 'x\nx\nx', [3]], // a repeated line counts once for each time it is there
  ];
  for (const [before, after, brought] of cases)
    assert.deepEqual(broughtLines(before, after), brought, JSON.stringify(after));
});

test('a write the server merged with another version is taken up, so the next save keeps both', async () => {
  const { vault, s } = await opened('one\n');
  // The server's merge: a stale write lands on top of the version it has.
  const write = vault.write.bind(vault);
  vault.write = async (p, t, r) => {
    const f = vault.files.get(p)!;
    if (r !== f.rev)
      return write(p, f.text + t.replace(/^one\n/, ''), f.rev).then((e) => ({
        ...e,
        size: Buffer.byteLength(vault.files.get(p)!.text),
      }));
    return write(p, t, r).then((e) => ({ ...e, size: Buffer.byteLength(t) }));
  };
  vault.other('p.md', 'one\nfrom bravo\n');
  s.edit('one\nalpha\n');
  await s.flush();
  assert.equal(s.text, 'one\nfrom bravo\nalpha\n', 'the editor shows what was stored');
  assert.equal(s.base.rev, vault.files.get('p.md')!.rev);
  s.edit('one\nfrom bravo\nalpha!\n');
  await s.flush();
  assert.equal(vault.files.get('p.md')!.text, 'one\nfrom bravo\nalpha!\n');
});
