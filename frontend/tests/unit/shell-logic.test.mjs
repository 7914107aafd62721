import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

test('key specs match the events they name and no other', async () => {
  const { matchesKey, keyLabel } = await load('keys.ts');
  const ev = (key, mods = {}, code) => ({
    key,
    code,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    metaKey: false,
    ...mods,
  });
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
  for (const [spec, event, expected] of cases)
    assert.equal(matchesKey(event, spec), expected, `${spec} ${JSON.stringify(event)}`);
  assert.equal(keyLabel('Mod-Shift-p'), 'Ctrl+Shift+P');
  assert.equal(keyLabel('Mod-,'), 'Ctrl+,');
});

test('ranking puts substrings and word starts first and drops non-matches', async () => {
  const { rank, fuzzyMatch } = await load('fuzzy.ts');
  const pages = ['Projects/Plans.md', 'Daily/2024-01-02.md', 'Plants and trees.md', 'people/Paula Lane.md', 'Inbox.md'];
  assert.deepEqual(
    rank('plan', pages, (p) => p),
    ['Plants and trees.md', 'Projects/Plans.md', 'people/Paula Lane.md'],
  );
  assert.deepEqual(rank('pl', pages, (p) => p).slice(0, 2), ['Plants and trees.md', 'Projects/Plans.md']);
  // Adjacent letters weigh more than a word start.
  assert.deepEqual(
    rank('pln', pages, (p) => p),
    ['Plants and trees.md', 'Projects/Plans.md', 'people/Paula Lane.md'],
  );
  assert.deepEqual(
    rank('zz', pages, (p) => p),
    [],
  );
  assert.deepEqual(
    rank('', pages, (p) => p),
    pages,
  );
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
    [
      s({ state: 'synced', deletesHeld: { count: 1, paths: ['a'] }, incomingDeletesHeld: { count: 2, paths: [] } }),
      copy,
      'Synced · 3 deletes held',
    ],
    // Files that do not sync: never "Synced" over them.
    [s({ skipped: { count: 2, paths: [] } }), copy, '2 files not synced here'],
    [s({ state: 'syncing', skipped: { count: 1, paths: [] } }), copy, 'Syncing… · 1 file not synced here'],
    [
      s({ state: 'held', changesHeld: { count: 1, paths: ['a.md'] }, skipped: { count: 3, paths: [] } }),
      copy,
      '1 change stays on this device: you can only read this vault · 3 files not synced here',
    ],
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
  await assert.rejects(
    loadPart('silent', async () => {}),
    /did not register/,
  );
});

// The palette's own commands, read from the sources: the screens' "Go to" and every
// registered action, so a new command that would outrank a screen shows here.
async function paletteCommands() {
  const { readdirSync, readFileSync } = await import('node:fs');
  const { fileURLToPath } = await import('node:url');
  const root = fileURLToPath(new URL('../../src/', import.meta.url));
  const screens = [];
  const actions = [];
  for (const file of readdirSync(root, { recursive: true })) {
    if (!String(file).endsWith('.ts')) continue;
    const text = readFileSync(root + file, 'utf8');
    for (const m of text.matchAll(/registerScreen\(\s*\{[^]*?\btitle:\s*(['"])(.*?)\1/g)) screens.push(m[2]);
    for (const m of text.matchAll(/registerAction\(\s*\{[^}]*?\btitle:\s*(['"])(.*?)\1/g)) actions.push(m[2]);
  }
  return {
    screens,
    items: [...actions.map((title) => ({ title })), ...screens.map((s) => ({ title: `Go to ${s}`, name: s }))],
  };
}

test('in the palette a screen name typed, whole or begun, ranks that screen first', async () => {
  const { rankNamed } = await load('fuzzy.ts');
  const { screens, items } = await paletteCommands();
  assert.ok(
    screens.includes('Calendar') && items.some((i) => i.title === 'New calendar event'),
    'the sources were read',
  );
  const top = (q) =>
    rankNamed(
      q,
      items,
      (i) => i.title,
      (i) => i.name,
    )[0]?.title;
  for (const screen of screens) {
    assert.equal(top(screen.toLowerCase()), `Go to ${screen}`, screen);
    assert.equal(top(screen.slice(0, 4)), `Go to ${screen}`, `${screen} begun`);
  }
  // A name the query only holds in its middle gives no lift; other commands rank as before.
  assert.equal(top('event'), 'New calendar event');
  assert.deepEqual(
    rankNamed(
      'zzz',
      items,
      (i) => i.title,
      (i) => i.name,
    ),
    [],
  );
});

test('search sends the word being typed as a prefix and leaves phrases and operators alone', async () => {
  const { asTyped } = await load('notes/search_model.ts');
  const cases = [
    ['tul', 'tul*'],
    ['red tul', 'red tul*'],
    ['tul*', 'tul*'],
    ['tulips ', 'tulips '],
    ['"red tulips"', '"red tulips"'],
    ['"red tulips"*', '"red tulips"*'],
    ['"red tul', '"red tul*'],
    ['roses OR', 'roses OR'],
    ['roses NOT tul', 'roses NOT tul*'],
    ['(tul)', '(tul)*'],
    ['Zürich', 'Zürich*'],
    ['2024', '2024*'],
    ['???', '???'],
    ['', ''],
  ];
  for (const [typed, sent] of cases) assert.equal(asTyped(typed), sent, typed);
});

test('the words found are marked at word starts, as text and never as markup', async () => {
  const { queryTerms, markedPieces } = await load('notes/search_model.ts');
  assert.deepEqual(queryTerms('"red tulips" OR ros* NOT weeds (bulb)'), ['red', 'tulips', 'ros', 'bulb']);
  const marked = (text, q) =>
    markedPieces(text, queryTerms(q))
      .map((p) => (p.mark ? `[${p.text}]` : p.text))
      .join('');
  const cases = [
    ['Tulips and tulip bulbs', 'tul', '[Tul]ips and [tul]ip bulbs'],
    ['Tulips and tulip bulbs', 'tul bulb', '[Tul]ips and [tul]ip [bulb]s'],
    ['Spatula', 'tul', 'Spatula'], // inside a word: not what the search found
    ['<img src=x onerror=alert(1)> tulips', 'tul', '<img src=x onerror=alert(1)> [tul]ips'],
    ['a.b (c) [d]', 'c', 'a.b ([c]) [d]'],
    ['ÉTÉ été', 'été', '[ÉTÉ] [été]'],
    ['nothing here', '', 'nothing here'],
  ];
  for (const [text, q, expected] of cases) assert.equal(marked(text, q), expected, `${text} / ${q}`);
});

test('the keyring failures say what is wrong and how to go on; other failures pass', async () => {
  const { explainKeyring, isEngineWarning } = await load('errors.ts');
  const missing = explainKeyring(
    'keychain set: Platform failure: Object does not exist at path “/org/freedesktop/secrets/collection/login”',
  );
  assert.match(missing, /no “login” keyring/);
  assert.match(missing, /NIMBREL_KEYCHAIN=file:PATH/);
  assert.match(
    explainKeyring(
      "keychain get: Couldn't access platform storage: The name is not activatable; to run without a desktop keyring, set NIMBREL_KEYCHAIN=memory|file:PATH",
    ),
    /cannot reach the desktop keyring.*NIMBREL_KEYCHAIN=file:PATH/,
  );
  assert.equal(explainKeyring('no such vault'), null);
  const warnings = [
    ['ResizeObserver loop completed with undelivered notifications.', true],
    ['Uncaught ResizeObserver loop limit exceeded', true],
    [new Error('ResizeObserver loop completed with undelivered notifications.'), true],
    ['TypeError: x is undefined', false],
    ['the ResizeObserver loop in my code broke', false],
  ];
  for (const [message, expected] of warnings) assert.equal(isEngineWarning(message), expected, String(message));
});

test('a failure is shown in the same words wherever it is shown', async () => {
  const { errorText, describeError } = await load('errors.ts');
  const failed = (message, code) => Object.assign(new Error(message), code ? { code } : {});
  const keyring = "keychain get: Couldn't access platform storage: locked";
  const cases = [
    [failed('no such vault', 'not_found'), {}, 'no such vault'],
    [failed('no such vault', 'not_found'), { code: true }, 'no such vault (not_found)'],
    [failed('plain'), { code: true }, 'plain'],
    // A worker's or a session's failure comes as a record, not an Error.
    [{ message: 'stale', code: 'conflict' }, { code: true }, 'stale (conflict)'],
    ['offline', { code: true }, 'offline'],
    [null, {}, 'null'],
  ];
  for (const [error, options, expected] of cases) assert.equal(errorText(error, options), expected, expected);
  // A keyring failure says what it means, code or not.
  assert.match(
    errorText(failed(keyring, 'keychain'), { code: true }),
    /^Nimbrel cannot reach the desktop keyring.*\(see the README\)\.$/,
  );
  // The code after a failure's words (and the command under a notice's) only when the words
  // do not say what to do.
  const { canMend } = await load('errors.ts');
  const noMail =
    "open: no program on this computer is set up for mail links; choose one in your desktop's default applications";
  for (const [message, mend] of [
    [noMail, true],
    ['open: no program on this computer is set up for phone links', true],
    [keyring, true],
    ['open: Failed to execute child process “xdg-open”', false],
    ['the page changed meanwhile', false],
  ])
    assert.equal(canMend(message), mend, message);
  assert.equal(errorText(failed(noMail, 'internal'), { code: true }), noMail);
  assert.deepEqual(describeError(new TypeError('x is undefined')), { title: 'x is undefined', detail: 'TypeError' });
  assert.deepEqual(describeError('gone'), { title: 'gone', detail: '' });
});

test('ids made in the window are random version 4 UUIDs', async () => {
  const { newId } = await load('ids.ts');
  const made = Array.from({ length: 64 }, newId);
  // RFC 4122: version 4 in the third group, the variant's bits 10 in the fourth.
  for (const id of made) assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal(new Set(made).size, made.length);
});

test('the phrase check asks for two different words, in order, anywhere in the phrase', async () => {
  const { pickWords } = await load('screens/welcome.ts');
  const seen = new Set();
  for (let i = 0; i < 400; i++) {
    const [a, b] = pickWords(24);
    assert.ok(0 <= a && a < b && b < 24, `${a} ${b}`);
    seen.add(a).add(b);
  }
  assert.ok(seen.size > 12, `only ${[...seen]} were ever asked`);
  // The ends of the range are reachable, and two equal draws still give two words.
  assert.deepEqual(
    pickWords(12, () => 0),
    [0, 1],
  );
  assert.deepEqual(
    pickWords(12, () => 0.9999),
    [10, 11],
  );
});

test('the status bar offers the conflicts as a way to the conflicts view', async () => {
  const { syncStateParts } = await load('shell.ts');
  const copy = { id: 'v', mode: 'copy', role: 'owner', server: 's' };
  const parts = syncStateParts({ state: 'conflict', conflicts: 1, pending: 2 }, copy);
  assert.deepEqual(parts, [
    { text: 'Needs attention' },
    { text: '2 to send' },
    { text: '1 conflict', action: 'notes.conflicts' },
  ]);
  const skipped = { count: 1, paths: [{ path: 'plan.md', reason: "the server's file cannot be placed here" }] };
  assert.deepEqual(syncStateParts({ state: 'synced', conflicts: 0, pending: 0, skipped }, copy), [
    { text: '1 file not synced here', action: 'sync.skipped' },
  ]);
});
