import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

// Nodes on a line `gap` pixels apart from (20, 100): a view zoomed out packs them close, one
// zoomed in spreads them.
const input = (count, gap, over = {}) => ({
  width: 800,
  height: 400,
  focus: null,
  neighbours: [],
  large: Array.from({ length: count }, (_, i) => i),
  at: (i) => ({ x: 20 + i * gap, y: 100 + (i % 2) * 3 }),
  radius: () => 4,
  textWidth: () => 60,
  ...over,
});

test('the larger nodes are named only where the view leaves room for their names', async () => {
  const { placeLabels } = await load('graph/labels.ts');
  const nodes = (placed) => placed.map((p) => p.node);
  // Zoomed out: every name would cover another dot.
  assert.deepEqual(nodes(placeLabels(input(30, 8))), []);
  // Zoomed in: each name has room, the largest first, none past the canvas's edge.
  assert.deepEqual(nodes(placeLabels(input(30, 100))), [0, 1, 2, 3, 4, 5, 6, 7]);
});

test('the hovered node is always named, then its neighbours before any large node', async () => {
  const { placeLabels, MOST_LABELS } = await load('graph/labels.ts');
  // A crowd: no large node finds room, yet the focus and its spread neighbours are named.
  const crowd = input(30, 8, {
    focus: 5,
    neighbours: [100, 101, 5, 102],
    at: (i) => (i === 102 ? null : i >= 100 ? { x: 100 + (i - 100) * 150, y: 300 } : { x: 20 + i * 8, y: 100 }),
  });
  assert.deepEqual(
    placeLabels(crowd).map((p) => [p.node, p.kind]),
    [
      [5, 'focus'],
      [100, 'near'],
      [101, 'near'],
    ],
  );
  // A neighbour whose name would cover the focus's stays unnamed; one off the canvas too.
  const covered = placeLabels(
    input(0, 0, { focus: 0, neighbours: [1, 2], at: (i) => ({ x: [100, 120, 900][i], y: 100 }) }),
  );
  assert.deepEqual(
    covered.map((p) => p.node),
    [0],
  );
  // Never more than the cap, however spread the view.
  const many = placeLabels({
    ...input(500, 0),
    width: 1e6,
    height: 1e6,
    at: (i) => ({ x: (i % 20) * 200, y: Math.floor(i / 20) * 40 }),
  });
  assert.equal(many.length, MOST_LABELS);
});

test('neighbours come best connected first, each once, without the node itself', async () => {
  const { neighbours, labelText } = await load('graph/labels.ts');
  const degree = [1, 3, 1, 2];
  const of = neighbours(4, Int32Array.from([0, 1, 1, 2, 1, 3, 3, 1, 2, 2]));
  assert.deepEqual(
    [0, 1, 2, 3, 4].map((n) => of(n, (m) => degree[m])),
    [[1], [3, 0, 2], [1], [1], []],
  );
  assert.equal(labelText('Short'), 'Short');
  assert.equal(labelText('a'.repeat(40)), 'a'.repeat(31) + '…');
  assert.equal([...labelText('é'.repeat(40))].length, 32);
});
