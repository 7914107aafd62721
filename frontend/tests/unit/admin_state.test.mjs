import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

test("the server and vault chosen stay while they exist, else the open vault's, else the first", async () => {
  const { initialState, serversArrived, vaultFor, serverVaults, firstChoice, choiceOf } = await load('admin/state.ts');
  const servers = [{ url: 'https://a' }, { url: 'https://b' }];
  const cases = [
    // [server chosen before, the open vault's server, the server chosen]
    ['https://b', 'https://a', 'https://b'],
    ['https://gone', 'https://b', 'https://b'],
    ['', 'https://elsewhere', 'https://a'],
    ['', undefined, 'https://a'],
  ];
  for (const [before, open, want] of cases)
    assert.equal(
      serversArrived(initialState({ ...firstChoice, server: before }), servers, open).server,
      want,
      `${before} ${open}`,
    );
  assert.equal(serversArrived(initialState({ ...firstChoice, server: 'https://a' }), [], 'https://a').server, '');

  const all = [
    { id: 'v1', server: 'https://a' },
    { id: 'v2', server: 'https://b' },
    { id: 'v3', server: 'https://b' },
  ];
  const onB = initialState({ ...firstChoice, server: 'https://b' });
  const held = serverVaults(onB, all);
  assert.deepEqual(
    held.map((v) => v.id),
    ['v2', 'v3'],
  );
  const vaults = [
    // [vault chosen before, the vault open, the vault chosen]
    ['v3', 'v2', 'v3'],
    ['v1', 'v3', 'v3'],
    ['v1', 'v1', 'v2'],
    ['', null, 'v2'],
  ];
  for (const [before, open, want] of vaults)
    assert.equal(vaultFor({ ...onB, vault: before }, held, open).vault, want, `${before} ${open}`);
  assert.equal(vaultFor({ ...onB, vault: 'v2' }, [], 'v2').vault, '');
  assert.deepEqual(choiceOf({ ...onB, vault: 'v2', servers }), {
    server: 'https://b',
    vault: 'v2',
    tab: 'settings',
    rule: 'system',
  });
});

test('the tab keys go round the ends', async () => {
  const { tabByKey } = await load('admin/state.ts');
  const cases = [
    ['settings', 'ArrowRight', 'jobs'],
    ['settings', 'ArrowLeft', 'tunnel'],
    ['tunnel', 'ArrowRight', 'settings'],
    ['rules', 'Home', 'settings'],
    ['jobs', 'End', 'tunnel'],
    ['jobs', 'Enter', null],
  ];
  for (const [from, key, want] of cases) assert.equal(tabByKey(from, key), want, `${from} ${key}`);
});

test('a server chosen brings its own vault; a change of tab draws the tabs, a vault chosen nothing', async () => {
  const { initialState, firstChoice, step } = await load('admin/state.ts');
  const all = [
    { id: 'v1', server: 'https://a' },
    { id: 'v2', server: 'https://b' },
    { id: 'v3', server: 'https://b' },
  ];
  let s = step(initialState(firstChoice), {
    type: 'serversArrived',
    servers: [{ url: 'https://a' }, { url: 'https://b' }],
    openVaultServer: 'https://b',
    all,
    open: 'v3',
  });
  assert.deepEqual([s.paint, s.state.server, s.state.vault], [['servers', 'vaults', 'tabs'], 'https://b', 'v3']);
  const a = step(s.state, { type: 'serverChosen', server: 'https://a', all, open: 'v3' });
  assert.deepEqual([a.paint, a.state.vault], [['vaults'], 'v1']);
  // The vaults changed under the screen: the one chosen stays while the server holds it.
  assert.equal(step(s.state, { type: 'vaultsChanged', all, open: 'v2' }).state.vault, 'v3');
  assert.equal(step(s.state, { type: 'vaultsChanged', all: all.slice(0, 2), open: null }).state.vault, 'v2');
  assert.deepEqual(step(s.state, { type: 'tabChosen', tab: 'jobs' }).paint, ['tabs']);
  for (const action of [
    { type: 'vaultChosen', vault: 'v2' },
    { type: 'ruleChosen', rule: 'r' },
    { type: 'panelShown' },
  ])
    assert.deepEqual(step(s.state, action).paint, [], action.type);
  assert.equal(step(s.state, { type: 'panelShown' }).state.shown, s.state.shown + 1);
});
