import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

const task = (over) => ({
  vault: 'v1',
  path: 'Plan.md',
  line: 3,
  raw: '- [ ] x',
  text: 'x',
  kind: 'line',
  state: 'open',
  tags: [],
  ...over,
});

// Wednesday 2026-12-16, local time: the week runs Monday 14 to Sunday 20.
const wednesday = new Date(2026, 11, 16, 15, 30);

test('due dates fall in the bucket a user reads them in', async () => {
  const { bucketOf, matchesDue, weekBounds } = await load('tasks/model.ts');
  assert.deepEqual(weekBounds(wednesday), { today: '2026-12-16', weekEnd: '2026-12-20' });
  // A Sunday ends its own week.
  assert.deepEqual(weekBounds(new Date(2026, 11, 20)), { today: '2026-12-20', weekEnd: '2026-12-20' });
  const cases = [
    // due, state, bucket, today?, week?, overdue?
    [undefined, 'open', 'none', false, false, false],
    ['2026-12-15', 'open', 'overdue', true, true, true],
    ['2026-12-15', 'done', 'today', true, true, false],
    ['2026-12-16', 'open', 'today', true, true, false],
    ['2026-12-16T09:00', 'open', 'today', true, true, false],
    ['2026-12-20', 'open', 'week', false, true, false],
    ['2026-12-21', 'open', 'later', false, false, false],
    ['someday', 'open', 'none', false, false, false],
  ];
  for (const [due, state, bucket, today, week, overdue] of cases) {
    const t = task({ due, state });
    assert.equal(bucketOf(t, wednesday), bucket, `${due} ${state}`);
    assert.equal(matchesDue(t, 'today', wednesday), today, `today ${due}`);
    assert.equal(matchesDue(t, 'week', wednesday), week, `week ${due}`);
    assert.equal(matchesDue(t, 'overdue', wednesday), overdue, `overdue ${due}`);
    assert.equal(matchesDue(t, 'any', wednesday), true);
  }
});

test('groups keep the command order inside and come in a fixed order', async () => {
  const { groupTasks } = await load('tasks/model.ts');
  const list = [
    task({ path: 'B.md', line: 1, due: '2026-12-30' }),
    task({ path: 'A.md', line: 4, due: '2026-12-01' }),
    task({ path: 'B.md', line: 9 }),
    task({ vault: 'v2', path: 'B.md', line: 2, due: '2026-12-16' }),
  ];
  const byPage = groupTasks(list, 'page', wednesday, (id) => `Vault ${id}`, true);
  assert.deepEqual(
    byPage.map((g) => [g.title, g.hint, g.tasks.map((t) => t.line)]),
    [
      ['B', 'Vault v1 · B.md', [1, 9]],
      ['A', 'Vault v1 · A.md', [4]],
      ['B', 'Vault v2 · B.md', [2]],
    ],
  );
  const byDue = groupTasks(list, 'due', wednesday);
  assert.deepEqual(
    byDue.map((g) => [g.title, g.tasks.map((t) => t.line)]),
    [
      ['Overdue', [4]],
      ['Today', [2]],
      ['Later', [1]],
      ['No due date', [9]],
    ],
  );
});

test('task_set gets the raw line it checks against, and the line only for a page task', async () => {
  const { setArgs, listArgs } = await load('tasks/model.ts');
  const line = task({ raw: '- [ ] Call Ana 📅 2026-12-16  ', text: 'Call Ana' });
  assert.deepEqual(setArgs(line, true, wednesday), {
    vault: 'v1',
    path: 'Plan.md',
    text: '- [ ] Call Ana 📅 2026-12-16  ',
    done: true,
    line: 3,
    today: '2026-12-16',
  });
  const todo = task({
    kind: 'todo',
    line: 0,
    path: 'Calendar/home/t.ics',
    raw: 'Buy milk',
    text: 'Buy milk',
    uid: 'u',
  });
  assert.deepEqual(setArgs(todo, false, wednesday), {
    vault: 'v1',
    path: 'Calendar/home/t.ics',
    text: 'Buy milk',
    done: false,
    today: '2026-12-16',
  });
  assert.deepEqual(listArgs({ state: 'all', priority: '', tag: '  #Work ', vault: '' }), { state: 'all', tag: 'Work' });
  assert.deepEqual(listArgs({ state: 'open', priority: 'high', tag: '', vault: 'v2' }), {
    state: 'open',
    priority: 'high',
    vaults: ['v2'],
  });
});
