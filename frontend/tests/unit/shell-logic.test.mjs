import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

test('key specs match the events they name and no other', async () => {
  const { matchesKey, keyLabel } = await load('keys.ts');
  const ev = (key, mods = {}, code) => ({ key, code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });
  const cases = [
    ['Mod-k', ev('k', { ctrlKey: true }), true],
    ['Mod-k', ev('K', { ctrlKey: true }), true],
    ['Mod-k', ev('k'), false],
    ['Mod-k', ev('k', { ctrlKey: true, shiftKey: true }), false],
    ['Mod-Shift-p', ev('P', { ctrlKey: true, shiftKey: true }), true],
    ['Alt-1', ev('¡', { altKey: true }, 'Digit1'), true],
    ['Mod-,', ev(',', { ctrlKey: true }), true],
    ['Escape', ev('Escape'), true],
    ['Mod--', ev('-', { ctrlKey: true }), true],
  ];
  for (const [spec, event, expected] of cases) assert.equal(matchesKey(event, spec), expected, `${spec} ${JSON.stringify(event)}`);
  assert.equal(keyLabel('Mod-Shift-p'), 'Ctrl+Shift+P');
  assert.equal(keyLabel('Mod-,'), 'Ctrl+,');
});

test('ranking puts substrings and word starts first and drops non-matches', async () => {
  const { rank, fuzzyMatch } = await load('fuzzy.ts');
  const pages = ['Projects/Plans.md', 'Daily/2024-01-02.md', 'Plants and trees.md', 'people/Paula Lane.md', 'Inbox.md'];
  assert.deepEqual(rank('plan', pages, (p) => p), ['Plants and trees.md', 'Projects/Plans.md', 'people/Paula Lane.md']);
  assert.deepEqual(rank('pl', pages, (p) => p).slice(0, 2), ['Plants and trees.md', 'Projects/Plans.md']);
  // Adjacent letters weigh more than a word start.
  assert.deepEqual(rank('pln', pages, (p) => p), ['Plants and trees.md', 'Projects/Plans.md', 'people/Paula Lane.md']);
  assert.deepEqual(rank('zz', pages, (p) => p), []);
  assert.deepEqual(rank('', pages, (p) => p), pages);
  assert.deepEqual(fuzzyMatch('ibx', 'Inbox.md').positions, [0, 2, 4]);
});

test('the vault opened at start is the last one if it is still there', async () => {
  const { initialVault, defaultSettings } = await load('state.ts');
  const list = [
    { id: 'r', mode: 'remote' },
    { id: 'a', mode: 'copy' },
    { id: 'b', mode: 'copy' },
  ];
  assert.equal(initialVault(list, { ...defaultSettings, lastVault: 'b' }), 'b');
  assert.equal(initialVault(list, { ...defaultSettings, lastVault: 'gone' }), 'a');
  assert.equal(initialVault(list, defaultSettings), 'a');
  assert.equal(initialVault([{ id: 'r', mode: 'remote' }], defaultSettings), 'r');
  assert.equal(initialVault([], defaultSettings), null);
});

test('the status bar says what the sync state means', async () => {
  const { syncStateText } = await load('shell.ts');
  const copy = { id: 'v', mode: 'copy', role: 'owner', server: 's' };
  const s = (o) => ({ state: 'synced', conflicts: 0, pending: 0, ...o });
  const cases = [
    [null, undefined, 'No vault open'],
    [null, { ...copy, mode: 'remote' }, 'On the server only'],
    [null, copy, 'Checking…'],
    [s({}), copy, 'Synced'],
    [s({ state: 'syncing', pending: 3 }), copy, 'Syncing… · 3 to send'],
    [s({ state: 'conflict', conflicts: 2 }), copy, 'Needs attention · 2 conflicts'],
    [s({ state: 'offline', folderMissing: true }), copy, 'Folder missing'],
    [s({ state: 'synced', deletesHeld: { count: 1, paths: ['a'] }, incomingDeletesHeld: { count: 2, paths: [] } }), copy,
     'Synced · 3 deletes held'],
  ];
  for (const [status, vault, expected] of cases) assert.equal(syncStateText(status, vault), expected);
});

test('a lazily loaded part loads once and a failed load names it and may be tried again', async () => {
  const { load: loadPart, provide } = await load('runtime.ts');
  let imports = 0;
  const importer = async () => {
    imports += 1;
    provide('qr', { decode: () => 'x' });
  };
  const [a, b] = await Promise.all([loadPart('qr', importer), loadPart('qr', importer)]);
  assert.equal(a, b);
  assert.equal(imports, 1);
  let tries = 0;
  const flaky = async () => {
    tries += 1;
    if (tries === 1) throw new Error('network');
    provide('graph3d', {});
  };
  await assert.rejects(loadPart('graph3d', flaky), /the graph3d part could not be loaded: network/);
  assert.deepEqual(await loadPart('graph3d', flaky), {});
  await assert.rejects(loadPart('silent', async () => {}), /did not register/);
});
