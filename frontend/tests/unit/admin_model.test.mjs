import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

test('server answers become tables whatever their shape', async () => {
  const { tableOf } = await load('admin/model.ts');
  const cases = [
    // Keys in the order they first appear; a missing key is an empty cell; nested values as JSON.
    [
      [{ name: 'ingest' }, { name: 'lint', rules: 'lint.md', cron: { every: 'day' } }],
      undefined,
      {
        columns: ['name', 'rules', 'cron'],
        rows: [
          ['ingest', '', ''],
          ['lint', 'lint.md', '{"every":"day"}'],
        ],
      },
    ],
    [
      { running: true, peers: [{ id: 'laptop', kind: 'device' }] },
      'peers',
      { columns: ['id', 'kind'], rows: [['laptop', 'device']] },
    ],
    [{ running: false }, 'peers', { columns: [], rows: [] }],
    [['admins', 42, null], undefined, { columns: ['value'], rows: [['admins'], ['42'], ['']] }],
    [{ id: 'run-1', ok: false }, undefined, { columns: ['id', 'ok'], rows: [['run-1', 'false']] }],
    [[], undefined, { columns: [], rows: [] }],
  ];
  for (const [value, list, want] of cases) assert.deepEqual(tableOf(value, list), want, JSON.stringify(value));
});

test('settings text is JSON or a clear refusal; a run id is found where servers put it', async () => {
  const { parseSettings, runIdOf, settingsText } = await load('admin/model.ts');
  assert.deepEqual(parseSettings(' {"name": "Home"} '), { ok: true, value: { name: 'Home' } });
  assert.deepEqual(parseSettings('null'), { ok: true, value: null });
  assert.match(parseSettings('{"name": ').error, /^The settings are not JSON: /);
  assert.match(parseSettings('  ').error, /empty/);
  assert.equal(settingsText(undefined), '{}');
  for (const [answer, id] of [
    [{ run: 'run-1' }, 'run-1'],
    [{ runId: 'r2' }, 'r2'],
    [{ id: 'r3', status: 'queued' }, 'r3'],
    [{ run: { id: 'r4' } }, 'r4'],
    ['r5', 'r5'],
    [{}, null],
    [null, null],
  ]) {
    assert.equal(runIdOf(answer), id, JSON.stringify(answer));
  }
});
