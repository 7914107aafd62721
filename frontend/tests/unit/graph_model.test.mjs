import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

test('wiki and page links resolve to pages, duplicates and self-links dropped', async () => {
  const { buildGraph, linkTargets } = await load('graph/model.ts');
  assert.deepEqual(
    linkTargets('See [[Plan]], [[Plan#Goals|the goals]] and [notes](Projects/Old%20notes.md#x). ![[img.png]]'),
    ['Plan', 'Plan', 'img.png', 'Projects/Old notes.md'],
  );
  const g = buildGraph([
    { path: 'Home.md', text: '[[Plan]] [[plan]] [[Projects/Plan]] [[Missing]] [[Home]]' },
    { path: 'Plan.md', text: '[[Home]]' },
    { path: 'Projects/Plan.md', text: '[[Notes]]' },
    { path: 'Projects/Notes.md', text: '' },
  ]);
  const edges = g.links.map((l) => `${g.nodes[l.source].id}>${g.nodes[l.target].id}`);
  // A name is the page of that path first; a name two pages bear in other cases names neither.
  assert.deepEqual(edges, [
    'Home.md>Plan.md',
    'Home.md>Projects/Plan.md',
    'Plan.md>Home.md',
    'Projects/Plan.md>Projects/Notes.md',
  ]);
  assert.deepEqual(
    g.nodes.map((n) => n.degree),
    [3, 2, 2, 1],
  );
});

// One vault read by the graph and by the backlinks: links beside the page and at the top,
// through "../", in another case, and a file that is no page sharing a page's name.
const vault = {
  'Plans.md': 'The plans at the top.',
  'Notes/Plans.md': 'The plans beside the reader.',
  'Notes/Reader.md': '[beside](Plans.md) [top](../Plans.md) [[Plans]] [[Deep/Leaf]]',
  'Notes/Deep/Leaf.md': '[r](../Reader.md) [t](../../Plans.md) [c](../reader.md) [[reader]] [[Garden]]',
  'Projects/Garden.md': '[p](/Notes/Plans.md) [[notes/plans]] [[NOTES/Reader]] [g](./Garden.md) [[Other/Garden]]',
  'Other/Garden': 'a file that is no page',
  'Lonely.md': '[up](../Plans.md) [[Projects/garden]]',
};

test('the graph draws exactly the links the backlinks hold', async () => {
  const { buildGraph } = await load('graph/model.ts');
  const { BacklinkIndex } = await load('notes/backlinks.ts');
  const files = Object.keys(vault);
  const pages = files.filter((p) => p.endsWith('.md')).map((path) => ({ path, text: vault[path] }));
  const g = buildGraph(pages, files);
  const drawn = g.links.map((l) => `${g.nodes[l.source].id} > ${g.nodes[l.target].id}`).sort();

  const index = new BacklinkIndex();
  index.setFiles(files);
  for (const p of pages) index.setPage(p.path, p.text);
  const held = [...new Set(pages.flatMap((p) => index.backlinks(p.path).map((b) => `${b.from} > ${p.path}`)))].sort();

  assert.deepEqual(drawn, held);
  assert.deepEqual(drawn, [
    'Notes/Deep/Leaf.md > Notes/Reader.md',
    'Notes/Deep/Leaf.md > Plans.md',
    'Notes/Reader.md > Notes/Deep/Leaf.md',
    'Notes/Reader.md > Notes/Plans.md',
    'Notes/Reader.md > Plans.md',
    'Projects/Garden.md > Notes/Plans.md',
  ]);
  const degree = Object.fromEntries(g.nodes.map((n) => [n.id, n.degree]));
  assert.deepEqual(degree, {
    'Plans.md': 2,
    'Notes/Plans.md': 2,
    'Notes/Reader.md': 4,
    'Notes/Deep/Leaf.md': 3,
    'Projects/Garden.md': 1,
    'Lonely.md': 0,
  });
});

test('tags come from the front matter and the text; filters keep the links among what stays', async () => {
  const { buildGraph, filterGraph, pageTags } = await load('graph/model.ts');
  assert.deepEqual(pageTags('---\ntags: [work, "home"]\n---\nText #idea and #work/deep, not a#tag'), [
    'work',
    'home',
    'idea',
    'work/deep',
  ]);
  assert.deepEqual(pageTags('---\ntags:\n  - one\n  - two\n---\n'), ['one', 'two']);
  const g = buildGraph([
    { path: 'A.md', text: '#work [[B]] [[C]]' },
    { path: 'Sub/B.md', text: '#work [[C]]' },
    { path: 'Sub/Deeper/C.md', text: '' },
    { path: 'Subway.md', text: '' },
  ]);
  const ids = (x) => x.nodes.map((n) => n.id);
  assert.deepEqual(ids(filterGraph(g, 'Sub', '')), ['Sub/B.md', 'Sub/Deeper/C.md']);
  const work = filterGraph(g, '', 'WORK');
  assert.deepEqual(ids(work), ['A.md', 'Sub/B.md']);
  assert.deepEqual(work.links, [{ source: 0, target: 1 }]);
  assert.deepEqual(
    work.nodes.map((n) => n.degree),
    [1, 1],
  );
});

test('the layout pulls linked pages together and pushes the rest apart', async () => {
  const { createLayout } = await load('workers/layout.ts');
  // Two linked pairs: each pair ends closer than the pairs are to each other.
  const layout = createLayout(
    4,
    [
      { source: 0, target: 1 },
      { source: 2, target: 3 },
    ],
    2,
  );
  for (let i = 0; i < 300; i++) layout.step();
  const d = (a, b) => Math.hypot(layout.pos[a * 2] - layout.pos[b * 2], layout.pos[a * 2 + 1] - layout.pos[b * 2 + 1]);
  const apart = Math.min(d(0, 2), d(0, 3), d(1, 2), d(1, 3));
  assert.ok(Math.max(d(0, 1), d(2, 3)) < apart, `pairs ${d(0, 1)} ${d(2, 3)}, apart ${apart}`);
  assert.ok(d(0, 1) > 5, 'nodes do not collapse onto each other');
  assert.ok([...layout.pos].every(Number.isFinite));
});
