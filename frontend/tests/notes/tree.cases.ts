import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ListModel } from '../../src/windowed_list';
import {
  buildTree,
  visibleRows,
  dropTarget,
  renamedPath,
  renamedFolders,
  freshPath,
  treeKey,
  ancestors,
} from '../../src/notes/tree';
import type { FileEntry } from '../../src/notes/vault_feed';

const e = (path: string, isDir = false): FileEntry => ({ path, isDir, size: 0, modTime: '', hash: '', rev: 1 });
const names = (rows: ReturnType<typeof visibleRows>) => rows.map((r) => '  '.repeat(r.depth) + r.node.name);

test('folders come first, numbers sort as numbers, hidden files stay out', () => {
  const root = buildTree([
    e('b.md'),
    e('Day 10.md'),
    e('Day 2.md'),
    e('Projects/x.md'),
    e('Empty/.keep'),
    e('.nimbrel/pins.yaml'),
    e('Archive', true),
    e('a.png'),
  ]);
  assert.deepEqual(names(visibleRows(root, new Set(['Projects', 'Empty']))), [
    'Archive',
    'Empty',
    'Projects',
    '  x.md',
    'a.png',
    'b.md',
    'Day 2.md',
    'Day 10.md',
  ]);
});

test('ten thousand entries: only the rows in view are drawn', () => {
  const entries = Array.from({ length: 10_000 }, (_, i) => e(`f${i % 100}/p${i}.md`));
  const root = buildTree(entries);
  const rows = visibleRows(root, new Set(Array.from({ length: 100 }, (_, i) => `f${i}`)));
  assert.equal(rows.length, 10_100);
  const list = new ListModel<unknown>({ fixed: 24 });
  list.set(rows);
  // The rows under the view at row 5000 and eight rows beyond each edge: a few dozen of them.
  const [start, end] = list.range(120_000, 600, 8 * 24);
  assert.ok(start <= 5000 - 8 && end >= 5025 + 8 && end - start < 50, `${start}..${end}`);
  assert.equal(list.range(0, 600, 8 * 24)[0], 0);
  assert.equal(list.total, 10_100 * 24);
  assert.equal(list.range(10_100 * 24 - 600, 600, 8 * 24)[1], 10_100);
});

test('where a drop moves a file', async (t) => {
  const root = buildTree([e('A/a.md'), e('A/B/b.md'), e('c.md')]);
  const [A] = root.children;
  const B = A.children[0];
  const c = root.children[1];
  const cases: [from: string, onto: any, to: string | null][] = [
    ['c.md', A, 'A/c.md'],
    ['c.md', B.children[0], 'A/B/c.md'], // onto a file: beside it
    ['A/a.md', null, 'a.md'], // onto the empty list: the root
    ['A/a.md', A, null], // already there
    ['A', B, null], // into itself
    ['A/B', c, 'B'],
  ];
  for (const [from, onto, to] of cases)
    await t.test(`${from} → ${onto?.path ?? 'root'}`, () => assert.equal(dropTarget(from, onto), to));
});

test('a folder renamed stays open, with the folders in it, and a name that starts alike is left', () => {
  const open = new Set(['Work', 'Home', 'Work/deep', 'Workshop', 'Work/deep/er']);
  assert.deepEqual(
    [...renamedFolders(open, 'Work', 'Jobs')],
    ['Home', 'Workshop', 'Jobs', 'Jobs/deep', 'Jobs/deep/er'],
  );
  assert.deepEqual(
    [...open],
    ['Work', 'Home', 'Work/deep', 'Workshop', 'Work/deep/er'],
    'the open folders are not changed in place',
  );
  // Moved onto a folder that was open already: one entry for it.
  assert.deepEqual([...renamedFolders(new Set(['A/x', 'B/x']), 'A/x', 'B/x')], ['B/x']);
});

test('renaming keeps the page extension and stays in its folder', () => {
  assert.equal(renamedPath('A/old.md', 'New name', false), 'A/New name.md');
  // A page renamed stays a page, whatever the new name ends in; another file keeps what is typed.
  for (const [path, name, want] of [
    ['A/old.md', 'notes.txt', 'A/notes.txt.md'],
    ['A/old.md', 'Plan v2.1', 'A/Plan v2.1.md'],
    ['old.md', 'Notes 2.0', 'Notes 2.0.md'],
    ['old.md', 'kept.md', 'kept.md'],
    ['a.pdf', 'Plan v2.1', 'Plan v2.1'],
    ['Plan v2.1', 'Plan v2.2', 'Plan v2.2'],
    ['old.md', 'Cre\u0300me', 'Cr\u00e8me.md'],
  ])
    assert.equal(renamedPath(path, name, false), want, `${path} → ${name}`);
  assert.equal(renamedPath('Folder', 'Other', true), 'Other');
  assert.equal(renamedPath('a.md', 'x/y', false), null);
  assert.equal(renamedPath('a.md', '  ', false), null);
  const taken = new Set(['Untitled.md', 'Untitled 2.md']);
  assert.equal(
    freshPath('', (p) => taken.has(p)),
    'Untitled 3.md',
  );
  assert.equal(
    freshPath('A', (p) => taken.has(p)),
    'A/Untitled.md',
  );
  assert.deepEqual(ancestors('a/b/c.md'), ['a', 'a/b']);
});

test("keys move through the tree as a tree view's do", () => {
  const root = buildTree([e('A/a.md'), e('A/B/b.md'), e('c.md')]);
  let rows = visibleRows(root, new Set());
  assert.deepEqual(treeKey(rows, 0, 'ArrowRight'), { focus: 0, toggle: 'A' });
  rows = visibleRows(root, new Set(['A']));
  assert.deepEqual(treeKey(rows, 0, 'ArrowRight'), { focus: 1 }, 'into the open folder');
  assert.deepEqual(treeKey(rows, 2, 'ArrowLeft'), { focus: 0 }, 'a file steps to its folder');
  assert.deepEqual(treeKey(rows, 0, 'ArrowLeft'), { focus: 0, toggle: 'A' });
  assert.deepEqual(treeKey(rows, 0, 'End'), { focus: 3 });
  assert.deepEqual(treeKey(rows, 3, 'ArrowDown'), { focus: 3 });
});
