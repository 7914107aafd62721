import { test } from 'node:test';
import assert from 'node:assert/strict';
import { headings } from '../../src/notes/outline';
import { readFields, setField, renameField } from '../../src/notes/frontmatter';
import { taskLines, taskSetArgs } from '../../src/notes/tasks';
import { wikiCompletions, openWikiLink } from '../../src/notes/completion';
import { LinkResolver } from '../../src/links';
import { parseConflictCopy, questions } from '../../src/notes/conflicts';

test('outline: headings outside front matter and code', () => {
  const page =
    '---\ntitle: x\n---\n# One\ntext\n## Two ##\n```\n# not\n```\nSetext\n======\n\n---\n#nospace\n####### seven';
  assert.deepEqual(headings(page), [
    { level: 1, text: 'One', line: 4 },
    { level: 2, text: 'Two', line: 6 },
    { level: 1, text: 'Setext', line: 10 },
  ]);
});

const PAGE =
  '---\ntitle: My page\ntags: [a, b]\naliases:\n  - first\n  - second\ndone: false\nmeta:\n  nested: 1\n---\nBody';

test('front matter reads as fields', () => {
  const fields = readFields(PAGE).map(({ key, kind, value }) => ({ key, kind, value }));
  assert.deepEqual(fields, [
    { key: 'title', kind: 'text', value: 'My page' },
    { key: 'tags', kind: 'list', value: ['a', 'b'] },
    { key: 'aliases', kind: 'list', value: ['first', 'second'] },
    { key: 'done', kind: 'bool', value: false },
    { key: 'meta', kind: 'other', value: '\n  nested: 1' },
  ]);
  assert.deepEqual(readFields('no front matter\n---\n'), []);
});

test('editing a field rewrites its lines only', () => {
  assert.equal(setField(PAGE, 'aliases', ['first', 'two: words']), PAGE.replace('  - second', '  - "two: words"'));
  assert.equal(setField(PAGE, 'title', 'true'), PAGE.replace('title: My page', 'title: "true"'));
  assert.equal(setField(PAGE, 'done', true), PAGE.replace('done: false', 'done: true'));
  assert.equal(setField(PAGE, 'title', null), PAGE.replace('title: My page\n', ''));
  assert.equal(setField(PAGE, 'new', 'v'), PAGE.replace('\n---\nBody', '\nnew: v\n---\nBody'));
  assert.equal(setField('Body', 'tags', ['x']), '---\ntags: [x]\n---\nBody');
  assert.equal(renameField(PAGE, 'done', 'finished'), PAGE.replace('done: false', 'finished: false'));
  // What setField writes reads back as the same value.
  for (const v of ['a: b', '#hash', ' lead', 'yes', '-1', "it's", 'say "hi"', '[x]']) {
    assert.equal(readFields(setField(PAGE, 'title', v))[0].value, v, v);
  }
});

test('task lines and the arguments that tick one', () => {
  const page =
    '---\nx: 1\n---\n- [ ] open\n  * [x] done\n1. [ ] numbered\n```\n- [ ] in code\n```\n- [-] cancelled\n-[ ] not a task';
  assert.deepEqual(
    taskLines(page).map((t) => [t.line, t.done]),
    [
      [4, false],
      [5, true],
      [6, false],
      [10, false],
    ],
  );
  assert.deepEqual(taskSetArgs('V', 'p.md', page, 5), {
    vault: 'V',
    path: 'p.md',
    line: 5,
    text: '  * [x] done',
    done: false,
  });
  assert.deepEqual(taskSetArgs('V', 'p.md', page, 4)!.done, true);
  assert.equal(taskSetArgs('V', 'p.md', page, 10), null);
  assert.equal(taskSetArgs('V', 'p.md', page, 99), null);
});

test('wiki-link completion ranks names and writes the shortest target that names the page', () => {
  const paths = [
    'Projects/Plan.md',
    'Archive/Plan.md',
    'Wiki/Planets.md',
    'Daily/2024-01-01.md',
    'img/plan.png',
    '.nimbrel/x.md',
  ];
  const resolver = new LinkResolver(paths);
  const hits = wikiCompletions('plan', paths, resolver);
  assert.deepEqual(
    hits.map((h) => [h.path, h.insert]),
    [
      ['Archive/Plan.md', 'Archive/Plan'],
      ['Projects/Plan.md', 'Projects/Plan'],
      ['Wiki/Planets.md', 'Planets'], // pages before other files
      ['img/plan.png', 'plan.png'],
    ],
  );
  // A name typed decomposed ("e" then U+0301) finds the page stored composed.
  const cafe = ['Caf\u00e9.md', 'Cafeteria.md'];
  assert.deepEqual(
    wikiCompletions('Cafe\u0301', cafe, new LinkResolver(cafe)).map((h) => h.path),
    ['Caf\u00e9.md'],
  );
  assert.deepEqual(openWikiLink('see [[Pla'), { query: 'Pla', from: 6 });
  assert.equal(openWikiLink('see [[Plan]] and'), null);
  assert.equal(openWikiLink('[[Plan|ali'), null);
});

test('conflict copies are found by their names', () => {
  assert.deepEqual(parseConflictCopy('Notes/Plan (conflict from laptop 2026-12-19 1405).md'), {
    path: 'Notes/Plan (conflict from laptop 2026-12-19 1405).md',
    original: 'Notes/Plan.md',
    source: 'laptop',
    when: '2026-12-19 1405',
  });
  assert.equal(parseConflictCopy('Makefile (conflict from my pc 2026-01-02 0900 3)')!.original, 'Makefile');
  assert.equal(parseConflictCopy('Plan (conflict from x).md'), null);
  const asked = questions(
    {
      state: 'conflict',
      appliedRev: 3,
      conflicts: 1,
      pending: 0,
      readOnly: false,
      wipe: false,
      folderMissing: true,
      keptLocal: 0,
      deletesHeld: { count: 2, paths: ['a.md', 'b.md'] },
      conflictCopies: ['a (conflict from d 2026-01-01 0000).md'],
    },
    ['a (conflict from d 2026-01-01 0000).md', 'x.md'],
  );
  assert.deepEqual(
    asked.map((q) => q.kind),
    ['folderMissing', 'deletesHeld', 'conflictCopies'],
  );
});

test('search as one types: one query at a time, the newest next, a stale answer never shown', async () => {
  const { SearchBox } = await import('../../src/notes/search_model');
  const answers = new Map<string, (hits: any[]) => void>();
  const sent: any[] = [];
  const invoke = <T>(name: string, args: any) =>
    new Promise<T>((resolve) => {
      sent.push({ name, ...args });
      answers.set(args.q.replace(/\*$/, ''), resolve as any); // the word being typed goes as a prefix
    });
  const shown: string[] = [];
  const timers: (() => void)[] = [];
  const box = new SearchBox(
    invoke,
    (hits, q) => shown.push(`${q}:${hits.length}`),
    () => {},
    (run) => (timers.push(run), () => timers.splice(timers.indexOf(run), 1)),
  );
  const settle = () => new Promise((r) => setTimeout(r, 0));
  box.scope = { space: 'Work' };
  box.typed('p');
  box.typed('pl');
  assert.equal(timers.length, 1, 'keys that come together make one query');
  timers.pop()!();
  box.typed('pla');
  box.typed('plan');
  assert.equal(timers.length, 0, 'nothing more is sent while a query runs');
  answers.get('pl')!([{}]);
  await settle();
  assert.deepEqual(shown, [], 'the answer to an older query is dropped');
  answers.get('plan')!([{}, {}]);
  await settle();
  assert.deepEqual(shown, ['plan:2']);
  assert.deepEqual(sent, [
    { name: 'search', q: 'pl*', limit: 50, space: 'Work' },
    { name: 'search', q: 'plan*', limit: 50, space: 'Work' },
  ]);
  box.typed('  ');
  assert.deepEqual(shown, ['plan:2', '  :0']);
  box.typed('again');
  timers.pop()!();
  answers.get('again')!([]);
  await settle();
  assert.deepEqual(shown, ['plan:2', '  :0', 'again:0'], 'a query after an answer runs at once');
});

test('a search holds the page reads back while it is out, and lets them go after a failure too', async () => {
  const { SearchBox, SEARCH_QUIET_MS } = await import('../../src/notes/search_model');
  const { ReadGate } = await import('../../src/notes/read_gate');
  let now = 0;
  const gate = new ReadGate(
    () => now,
    () => () => {},
  );
  const pending: { resolve: (v: any) => void; reject: (e: any) => void }[] = [];
  const invoke = <T>() => new Promise<T>((resolve, reject) => void pending.push({ resolve, reject }));
  const timers: (() => void)[] = [];
  const failed: string[] = [];
  const box = new SearchBox(
    invoke,
    () => {},
    (e) => failed.push(e.code),
    (run) => (timers.push(run), () => {}),
    gate,
  );
  const settle = () => new Promise((r) => setTimeout(r, 0));
  box.typed('plan');
  timers.pop()!();
  now = SEARCH_QUIET_MS + 1;
  assert.equal(gate.isOpen(), false, 'held while the query is out, the quiet over');
  pending.pop()!.reject({ code: 'index_busy', message: 'busy' });
  await settle();
  assert.deepEqual(failed, ['index_busy']);
  assert.equal(gate.isOpen(), true, 'a failed query releases the reads');
  box.typed('plans');
  assert.equal(gate.isOpen(), false, 'a key closes it for a moment');
  now += SEARCH_QUIET_MS;
  assert.equal(gate.isOpen(), true);
});
