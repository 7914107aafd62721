import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

// Links beside the page, at the top, through "../", in another case; a file that is no page
// bearing a page's name; tags in the front matter and the text.
const vault = {
  'Plans.md': '---\ntags: [Work]\n---\nThe plans at the top. [[Notes/Reader]]',
  'Notes/Plans.md': 'The plans beside the reader. #work',
  'Notes/Reader.md': '[beside](Plans.md) [top](../Plans.md) [[Plans]] [[Deep/Leaf]] [[Notes/Plans]]',
  'Notes/Deep/Leaf.md': '[r](../Reader.md) [t](../../Plans.md) [c](../reader.md) [[reader]] [[Garden]] #home',
  'Projects/Garden.md': '[p](/Notes/Plans.md) [[notes/plans]] [[Other/Garden]]',
  'Other/Garden': 'a file that is no page',
};
const files = Object.keys(vault);
const pages = files.filter((p) => p.endsWith('.md'));

const edges = (v) => {
  const out = [];
  for (let k = 0; k < v.pairs.length; k += 2)
    out.push(`${pages[v.nodes[v.pairs[k]]]} > ${pages[v.nodes[v.pairs[k + 1]]]}`);
  return out.sort();
};
const degrees = (v) => Object.fromEntries([...v.nodes].map((n, i) => [pages[n], v.degree[i]]));

test('the graph read page by page is the graph of all the pages, the links growing as they come', async () => {
  const { graphReader } = await load('workers/graph_reader.ts');
  const { buildGraph } = await load('graph/model.ts');
  const whole = buildGraph(
    pages.map((path) => ({ path, text: vault[path] })),
    files,
  );
  const r = graphReader();
  const toRead = r.graph_pages({ vault: 'v', pages, hashes: pages.map(() => ''), files });
  assert.deepEqual([...toRead], [0, 1, 2, 3, 4]);
  const nothing = r.graph_view({ folder: '', tag: '', known: -1 });
  assert.deepEqual([nothing.read, nothing.total, nothing.complete, nothing.pairs.length], [0, 5, false, 0]);
  assert.deepEqual(nothing.lists, {
    folders: ['Notes', 'Notes/Deep', 'Projects'],
    tags: [],
    version: nothing.lists.version,
  });

  // Read out of order, in two batches: the first view has the links of the pages read so far.
  const item = (index) => ({ index, hash: `h${index}`, text: vault[pages[index]] });
  r.graph_texts({ items: [item(3), item(0)] });
  const some = r.graph_view({ folder: '', tag: '', known: nothing.lists.version });
  assert.deepEqual(edges(some), [
    'Notes/Deep/Leaf.md > Notes/Reader.md',
    'Notes/Deep/Leaf.md > Plans.md',
    'Plans.md > Notes/Reader.md',
  ]);
  assert.deepEqual(some.lists.tags, ['home', 'Work']);
  r.graph_texts({ items: [item(4), item(2), item(1)] });
  const all = r.graph_view({ folder: '', tag: '', known: some.lists.version });
  assert.deepEqual(all.lists.tags, ['home', 'work', 'Work']);
  assert.equal(r.graph_view({ folder: '', tag: '', known: all.lists.version }).lists, undefined, 'nothing new');
  assert.deepEqual([all.read, all.complete, all.links], [5, true, whole.links.length]);
  assert.deepEqual(
    edges(all),
    whole.links.map((l) => `${whole.nodes[l.source].id} > ${whole.nodes[l.target].id}`).sort(),
  );
  assert.deepEqual(degrees(all), Object.fromEntries(whole.nodes.map((n) => [n.id, n.degree])));
  assert.deepEqual(
    [...all.largest].map((n) => pages[all.nodes[n]]),
    ['Notes/Reader.md', 'Plans.md', 'Notes/Deep/Leaf.md', 'Notes/Plans.md', 'Projects/Garden.md'],
  );
});

test('a filtered view keeps the links among what stays; the page list finds in it, most linked first', async () => {
  const { graphReader } = await load('workers/graph_reader.ts');
  const r = graphReader();
  r.graph_pages({ vault: 'v', pages, hashes: pages.map(() => ''), files });
  r.graph_texts({ items: pages.map((p, index) => ({ index, hash: '', text: vault[p] })) });
  const cases = [
    // [folder, tag, the folder kept, the links shown]
    [
      'Notes',
      '',
      'Notes',
      [
        'Notes/Deep/Leaf.md > Notes/Reader.md',
        'Notes/Reader.md > Notes/Deep/Leaf.md',
        'Notes/Reader.md > Notes/Plans.md',
      ],
    ],
    ['Notes/Deep', '', 'Notes/Deep', []],
    ['', 'WORK', '', []],
    // A folder the vault does not hold is let go of: every page.
    ['Note', '', '', null],
  ];
  for (const [folder, tag, kept, links] of cases) {
    const v = r.graph_view({ folder, tag, known: -1 });
    assert.equal(v.folder, kept, `${folder}|${tag}`);
    if (links) assert.deepEqual(edges(v), links, `${folder}|${tag}`);
    else assert.equal(v.nodes.length, pages.length);
  }
  const work = r.graph_view({ folder: '', tag: 'WORK', known: -1 });
  assert.deepEqual(
    [...work.nodes].map((n) => pages[n]),
    ['Plans.md', 'Notes/Plans.md'],
  );

  r.graph_view({ folder: '', tag: '', known: -1 });
  const listed = (query) => [...r.graph_find({ query })].map((i) => pages[i]);
  // Degrees: Reader 5, Plans 3, Leaf 3, Notes/Plans 2, Garden 1; Leaf before Plans by title.
  assert.deepEqual(listed(''), [
    'Notes/Reader.md',
    'Notes/Deep/Leaf.md',
    'Plans.md',
    'Notes/Plans.md',
    'Projects/Garden.md',
  ]);
  assert.deepEqual(listed(' PLANS '), ['Plans.md', 'Notes/Plans.md']);
  // Nodes of the view last shown: Notes/Plans, Reader, Leaf.
  r.graph_view({ folder: 'Notes', tag: '', known: -1 });
  assert.deepEqual([...r.graph_find({ query: 'plans' })], [0]);
});

test('a graph read again reads only the pages whose hash changed, and resolves the kept ones anew', async () => {
  const { graphReader } = await load('workers/graph_reader.ts');
  const r = graphReader();
  const hashes = pages.map((_, i) => `h${i}`);
  r.graph_pages({ vault: 'v', pages, hashes, files });
  // The reader's page could not be read: it stands without links, and is read again later.
  // The texts come as the screen hands them over, without their hashes: the list's stand.
  r.graph_texts({
    items: pages.map((p, index) => ({ index, text: index === 2 ? null : vault[p] })),
  });
  assert.equal(r.graph_view({ folder: '', tag: '', known: -1 }).complete, true);
  // As the screen hands them over: each list as one text.
  const other = r.graph_pages({ vault: 'w', pages: 'A.md\0B.md', hashes: 'x\0', files: 'A.md\0B.md\0c.png' });
  assert.deepEqual([...other], [0, 1], 'another vault reads its own');

  // Back to the first, with a new page: the reader unread before, Leaf changed, Garden without
  // a hash and the new page are read; the two others are kept, their links resolved anew.
  const more = [...pages, 'Reader.md'];
  const again = r.graph_pages({
    vault: 'v',
    pages: more,
    hashes: ['h0', 'h1', 'h2', 'changed', '', 'h5'],
    files: [...files, 'Reader.md'],
  });
  assert.deepEqual(
    [...again].map((i) => more[i]),
    ['Notes/Reader.md', 'Notes/Deep/Leaf.md', 'Projects/Garden.md', 'Reader.md'],
  );
  const kept = r.graph_view({ folder: '', tag: '', known: -1 });
  assert.deepEqual([kept.read, kept.total], [2, 6]);
  // "Plans.md"'s [[Notes/Reader]] still names the reader, now one of two pages called Reader.
  assert.deepEqual(
    (() => {
      const out = [];
      for (let k = 0; k < kept.pairs.length; k += 2)
        out.push(`${more[kept.nodes[kept.pairs[k]]]} > ${more[kept.nodes[kept.pairs[k + 1]]]}`);
      return out;
    })(),
    ['Plans.md > Notes/Reader.md'],
  );
});

test('the first by degree are cut where the count reaches, ties in the order given', async () => {
  const { topByDegree } = await load('workers/graph_reader.ts');
  const degree = [0, 5, 2, 5, 2, 2, 9, 0];
  const items = [0, 1, 2, 3, 4, 5, 6, 7];
  const byIndex = (a, b) => a - b;
  assert.deepEqual(
    topByDegree(items, (i) => degree[i], 3, byIndex),
    [6, 1, 3],
  );
  assert.deepEqual(
    topByDegree(items, (i) => degree[i], 4, byIndex),
    [6, 1, 3, 2],
  );
  assert.deepEqual(
    topByDegree(
      items,
      (i) => degree[i],
      4,
      (a, b) => b - a,
    ),
    [6, 3, 1, 5],
  );
  assert.deepEqual(
    topByDegree(items, (i) => degree[i], 20, byIndex),
    [6, 1, 3, 2, 4, 5, 0, 7],
  );
  assert.deepEqual(
    topByDegree([], (i) => degree[i], 3, byIndex),
    [],
  );
});
