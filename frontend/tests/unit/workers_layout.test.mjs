import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

// Two rings of 30 pages joined by one link.
function rings() {
  const links = [];
  for (let r = 0; r < 2; r++)
    for (let i = 0; i < 30; i++) links.push({ source: r * 30 + i, target: r * 30 + ((i + 1) % 30) });
  links.push({ source: 0, target: 30 });
  return links;
}

const dist = (pos, d, a, b) => Math.hypot(...Array.from({ length: d }, (_, k) => pos[a * d + k] - pos[b * d + k]));

test('the layout draws linked pages together and the rest further apart, in 2D and 3D', async () => {
  const { createLayout } = await load('workers/layout.ts');
  for (const dims of [2, 3]) {
    const links = rings();
    const layout = createLayout(60, links, dims);
    let moved = Infinity;
    for (let s = 0; s < 400 && moved > 0.05; s++) moved = layout.step();
    assert.ok(layout.pos.every(Number.isFinite), `finite places in ${dims}D`);
    const linked = links.reduce((sum, l) => sum + dist(layout.pos, dims, l.source, l.target), 0) / links.length;
    const joined = new Set(links.map((l) => `${l.source}-${l.target}`));
    let other = 0;
    let n = 0;
    for (let i = 0; i < 60; i++)
      for (let j = i + 1; j < 60; j++)
        if (!joined.has(`${i}-${j}`) && !joined.has(`${j}-${i}`)) {
          other += dist(layout.pos, dims, i, j);
          n++;
        }
    other /= n;
    assert.ok(linked < 80, `links near their length in ${dims}D: ${linked}`);
    assert.ok(other > linked * 2, `unlinked pages further apart in ${dims}D: ${other} against ${linked}`);
    // No two pages on one spot.
    for (let i = 0; i < 60; i++)
      for (let j = i + 1; j < 60; j++) assert.ok(dist(layout.pos, dims, i, j) > 1, `${i} and ${j} apart`);
  }
});

test('a stepper answers places at once, steps between requests, and a new start ends the old', async () => {
  const { layoutStepper } = await load('workers/layout_stepper.ts');
  const { linkPairs } = await load('workers/layout.ts');
  const queue = [];
  const stepper = layoutStepper((run) => queue.push(run), 1);
  const first = stepper.start({ count: 60, pairs: linkPairs(rings()), dims: 2 });
  assert.equal(first.pos.length, 180);
  assert.equal(first.steps, 0);
  assert.equal(first.settled, false);
  assert.ok(
    first.pos.every((v, k) => k % 3 !== 2 || v === 0),
    'flat: z is 0',
  );
  queue.shift()();
  const later = stepper.positions();
  assert.ok(later.steps >= 1 && later.steps < 400);
  assert.notDeepEqual(later.pos, first.pos);
  // A restart: the old slice waiting in the queue does nothing.
  stepper.start({ count: 2, pairs: new Int32Array([0, 1]), dims: 3 });
  queue.shift()();
  assert.equal(stepper.positions().steps, 0);
  while (queue.length) queue.shift()();
  const done = stepper.positions();
  assert.equal(done.settled, true);
  assert.equal(done.pos.length, 6);
  assert.equal(stepper.start({ count: 0, pairs: new Int32Array(0), dims: 3 }).settled, true);
});

test('the places go back in the array handed in, and over to the page without a copy', async () => {
  const { layoutStepper, layoutHandlers } = await load('workers/layout_stepper.ts');
  const { linkPairs } = await load('workers/layout.ts');
  const queue = [];
  const stepper = layoutStepper((run) => queue.push(run), 1);
  const first = stepper.start({ count: 60, pairs: linkPairs(rings()), dims: 3 });
  queue.shift()();
  const again = stepper.positions(first.pos);
  assert.equal(again.pos, first.pos, 'the same array, filled again');
  assert.deepEqual(again.pos, stepper.positions().pos);
  // An array of another graph's size is not written into.
  const other = new Float32Array(9).fill(7);
  assert.notEqual(stepper.positions(other).pos, other);
  assert.ok(other.every((v) => v === 7));

  const handlers = layoutHandlers((run) => queue.push(run));
  handlers.layout_start({ count: 2, pairs: new Int32Array([0, 1]), dims: 2 });
  const answer = handlers.layout_positions({});
  assert.equal(answer.constructor.name, 'Moved');
  assert.deepEqual(answer.transfer, [answer.value.pos.buffer]);
});
