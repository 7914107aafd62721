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
  // A bare name finds the page nearest the top; a path finds that page; beside the page first.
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

test('the reader keeps what it read, not the texts: a graph read again reads only pages that changed', async () => {
  const { graphHandlers } = await load('workers/graph_handlers.ts');
  const { buildGraph, unpackGraph } = await load('graph/model.ts');
  const texts = { 'A.md': '#work [[B]] [[C]]', 'Sub/B.md': '[[C]] #home', 'C.md': '' };
  const paths = Object.keys(texts);
  const reader = graphHandlers();
  const read = (hashes, changed = {}) => {
    const toRead = [...reader.graph_pages({ vault: 'v', pages: paths, hashes })];
    reader.graph_texts({
      items: toRead.map((index) => ({
        index,
        hash: hashes[index],
        text: changed[paths[index]] ?? texts[paths[index]],
      })),
    });
    return [toRead, unpackGraph(paths, reader.graph_build())];
  };
  const [first, g] = read(['1', '2', '3']);
  assert.deepEqual(first, [0, 1, 2]);
  // The packed graph is the graph the pages give.
  assert.deepEqual(g, buildGraph(paths.map((path) => ({ path, text: texts[path] }))));
  // Only the page whose hash moved is read again; a page with no hash is always read.
  const [again, g2] = read(['1', '2b', ''], { 'Sub/B.md': '#home' });
  assert.deepEqual(again, [1, 2]);
  assert.deepEqual(
    g2.links.map((l) => `${paths[l.source]}>${paths[l.target]}`),
    ['A.md>Sub/B.md', 'A.md>C.md'],
  );
  assert.deepEqual(
    g2.nodes.map((n) => n.tags),
    [['work'], ['home'], []],
  );
  // Before its text comes, a page stands without links.
  reader.graph_pages({ vault: 'v', pages: paths, hashes: ['x', 'y', 'z'] });
  assert.deepEqual(unpackGraph(paths, reader.graph_build()).links, []);
});
