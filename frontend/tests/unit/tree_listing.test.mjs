// The vault's file list asked for a folder at a time comes out as the one answer for the whole
// tree would: every entry once, in path order, names that sort around a folder's slash too.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

// The store's listing, which fs_tree answers: sorted by path, a folder's entry and everything
// under it when asked by prefix, the top level alone when asked to depth 1.
function store(paths) {
  const all = new Map();
  for (const p of paths) {
    for (let at = p.indexOf('/'); at > 0; at = p.indexOf('/', at + 1))
      all.set(p.slice(0, at), { path: p.slice(0, at), isDir: true });
    all.set(p, { path: p, isDir: false, hash: `h:${p}` });
  }
  const sorted = [...all.values()].sort((a, b) => (a.path < b.path ? -1 : 1));
  const calls = [];
  const invoke = async (name, args) => {
    assert.equal(name, 'fs_tree');
    calls.push(args);
    assert.ok(args.depth === 1 || args.prefix, 'never the whole tree in one answer');
    if (args.depth === 1) return sorted.filter((e) => !e.path.includes('/'));
    return sorted.filter((e) => e.path === args.prefix || e.path.startsWith(args.prefix + '/'));
  };
  return { sorted, calls, invoke };
}

test('the listing by folders is the whole tree in path order', async () => {
  const { listAll, listTree } = await load('tree_listing.ts');
  const vault = store([
    'a/b.md',
    'a-c.md', // '-' sorts before '/': between the folder "a" and what lies in it
    'a.md',
    'a b/x.md',
    'a/deep/er/most.md',
    'b/c/d.md',
    'top.md',
    'z/only.png',
    'Zed.md',
    'ü/ß.md',
  ]);
  assert.deepEqual(await listAll(vault.invoke, 'v'), vault.sorted);
  // The top level, then each of its five folders.
  assert.equal(vault.calls.length, 6);

  // Each piece as it came, in path order; what `take` made of them.
  const pieces = await listTree(vault.invoke, 'v', (entries) => entries.map((e) => e.path).join(' | '));
  assert.deepEqual(pieces, [
    'Zed.md | a | a b',
    'a b/x.md',
    'a-c.md | a.md',
    'a/b.md | a/deep | a/deep/er | a/deep/er/most.md',
    'b',
    'b/c | b/c/d.md',
    'top.md | z',
    'z/only.png',
    'ü',
    'ü/ß.md',
  ]);
});
