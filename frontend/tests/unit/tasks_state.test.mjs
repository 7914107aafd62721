import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

const task = (text) => ({ kind: 'task', vault: 'v', path: 'a.md', line: 1, text, state: 'open', tags: [] });

test('the filter asked with draws nothing, how it is shown draws the list, and an older answer is dropped', async () => {
  const { initialState, firstView, step } = await load('tasks/state.ts');
  let s = initialState(firstView);
  const asking = step(s, { type: 'asking', change: { tag: 'home' } });
  assert.deepEqual([asking.paint, asking.state.view.tag, firstView.tag], [[], 'home', '']);
  assert.deepEqual(step(s, { type: 'shown', change: { group: 'due' } }).paint, ['list']);

  s = step(s, { type: 'asked' }).state;
  const first = s.asked;
  const second = step(s, { type: 'asked' });
  assert.deepEqual([second.paint, second.state.loading], [['busy'], true]);
  s = second.state;
  assert.deepEqual(step(s, { type: 'arrived', ticket: first, tasks: [task('old')] }), { state: s, paint: [] });
  assert.deepEqual(step(s, { type: 'settled', ticket: first }), { state: s, paint: [] });
  const arrived = step(s, { type: 'arrived', ticket: s.asked, tasks: [task('new')] });
  assert.deepEqual([arrived.paint, arrived.state.tasks.map((t) => t.text)], [['list'], ['new']]);
  assert.deepEqual(
    [
      step(arrived.state, { type: 'settled', ticket: s.asked }).paint,
      step(arrived.state, { type: 'settled', ticket: s.asked }).state.loading,
    ],
    [['busy'], false],
  );
});

test('a vault chosen that is gone gives way to every vault', async () => {
  const { initialState, firstView, step } = await load('tasks/state.ts');
  const s = initialState({ ...firstView, vault: 'v2' });
  for (const [vaults, want] of [
    [['v1', 'v2'], 'v2'],
    [['v1'], ''],
  ]) {
    const next = step(s, { type: 'vaultsChanged', vaults });
    assert.deepEqual([next.paint, next.state.view.vault], [['toolbar'], want], vaults.join());
  }
});
