import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

// A record is never changed in place: the screen compares records (the pins) and keeps old ones.
function frozen(value) {
  if (value && typeof value === 'object') {
    for (const v of Object.values(value)) frozen(v);
    Object.freeze(value);
  }
  return value;
}

const paths = (s) => s.tabs.map((t) => t.path);
const place = (path, n) => ({ path, anchor: n, head: n + 1, top: n + 2 });

test('tabs open beside the one in view and closing one passes the view on as the strip shows it', async () => {
  const S = await load('notes/state.ts');
  const run = (s, ...actions) => actions.reduce((x, a) => S.reduce(frozen(x), a), s);
  let s = run(
    S.initialState(),
    { type: 'opened', path: 'a.md' },
    { type: 'opened', path: 'b.md' },
    { type: 'activated', index: 1 },
  );
  // Opened before the tab in view: the same tab stays in view.
  s = run(s, { type: 'opened', path: 'c.md', at: 0 });
  assert.deepEqual([paths(s), s.active], [['c.md', 'a.md', 'b.md'], 2]);
  assert.equal(new Set(s.tabs.map((t) => t.id)).size, 3);
  // The place the tab left was at is kept for it; the tab shown again keeps its own.
  s = run(
    s,
    { type: 'activated', index: 0, leaving: { anchor: 4, head: 5, top: 6 } },
    { type: 'activated', index: 0, leaving: { anchor: 9, head: 9, top: 9 } },
  );
  assert.deepEqual(S.tabShowing(s, 'b.md') >= 0 && s.tabs[2].place, { anchor: 4, head: 5, top: 6 });
  assert.equal(s.tabs[0].place, null);
  // [tabs, in view, closed] -> in view after; -1 when the one in view closed (the screen
  // shows its neighbour then).
  for (const [n, active, closed, want] of [
    [3, 2, 0, 1],
    [3, 0, 2, 0],
    [3, 1, 1, -1],
    [1, 0, 0, -1],
    [3, 1, 7, 1],
    [3, -1, 0, -1],
  ]) {
    let x = S.initialState();
    for (let i = 0; i < n; i++) x = S.reduce(x, { type: 'opened', path: `${i}.md` });
    x = S.reduce(x, { type: 'activated', index: active });
    const after = S.reduce(frozen(x), { type: 'closed', index: closed });
    assert.equal(after.active, want, `${n} tabs, ${active} in view, ${closed} closed`);
    assert.equal(after.tabs.length, closed < n ? n - 1 : n);
  }
  // Round the ends, both ways.
  assert.deepEqual([S.cycled(s, 1), S.cycled(s, -1), S.cycled({ ...s, active: 2 }, 1)], [1, 2, 0]);
});

test('back and forward walk the pages a tab showed, and a page another tab shows is shown there', async () => {
  const S = await load('notes/state.ts');
  let s = S.reduce(S.reduce(S.initialState(), { type: 'opened', path: 'a.md' }), { type: 'activated', index: 0 });
  const id = s.tabs[0].id;
  const go = (path, how) => (s = S.reduce(frozen(s), { type: 'navigated', id, path, how }));
  const back = () => {
    const t = S.historyTarget(s, -1);
    s = S.reduce(s, { type: 'historyTaken', id, step: -1 });
    go(t.path, 'back');
  };
  go('b.md', 'open');
  go('c.md', 'open');
  assert.deepEqual([s.tabs[0].back, S.canGo(s, -1), S.canGo(s, 1)], [['a.md', 'b.md'], true, false]);
  back();
  back();
  assert.deepEqual([s.tabs[0].path, s.tabs[0].back, s.tabs[0].forward], ['a.md', [], ['c.md', 'b.md']]);
  assert.equal(S.historyTarget(s, -1), null);
  const t = S.historyTarget(s, 1);
  s = S.reduce(s, { type: 'historyTaken', id, step: 1 });
  go(t.path, 'forward');
  assert.deepEqual([s.tabs[0].path, s.tabs[0].back, s.tabs[0].forward], ['b.md', ['a.md'], ['c.md']]);
  // A page opened anew ends the way forward.
  go('d.md', 'open');
  assert.deepEqual([s.tabs[0].back, s.tabs[0].forward, s.tabs[0].place], [['a.md', 'b.md'], [], null]);
  // A move refused gives the page back to the history it was taken from.
  s = S.reduce(S.reduce(s, { type: 'historyTaken', id, step: -1 }), {
    type: 'historyGiven',
    id,
    step: -1,
    path: 'b.md',
  });
  assert.deepEqual(s.tabs[0].back, ['a.md', 'b.md']);
  // The page back is open in another tab: that tab is the way there, this one keeps its history.
  s = S.reduce(s, { type: 'opened', path: 'b.md' });
  assert.deepEqual(S.historyTarget(s, -1), { path: 'b.md', other: 1 });
  assert.equal(S.historyTarget(S.initialState(), -1), null);
});

test('a rename in the tree moves the tabs of the page and of the folder, not of a name that starts alike', async () => {
  const S = await load('notes/state.ts');
  let s = S.initialState();
  for (const p of ['Work', 'Work/a.md', 'Work/deep/b.md', 'Workshop/c.md', 'Work.md'])
    s = S.reduce(s, { type: 'opened', path: p });
  const after = S.reduce(frozen(s), { type: 'renamedHere', from: 'Work', to: 'Jobs' });
  assert.deepEqual(paths(after), ['Jobs', 'Jobs/a.md', 'Jobs/deep/b.md', 'Workshop/c.md', 'Work.md']);
  assert.deepEqual(
    after.tabs.map((t) => t.id),
    s.tabs.map((t) => t.id),
  );
  // A sync's rename names the one tab.
  assert.deepEqual(paths(S.reduce(s, { type: 'moved', id: s.tabs[3].id, path: 'W/c.md' })), [
    'Work',
    'Work/a.md',
    'Work/deep/b.md',
    'W/c.md',
    'Work.md',
  ]);
});

test('a workspace brought back with more tabs than a start opens is saved again as it was', async () => {
  const S = await load('notes/state.ts');
  const W = await load('notes/workspace.ts');
  const saved = {
    tabs: Array.from({ length: 150 }, (_, i) => place(`p${i}.md`, i)),
    active: 120,
    folders: ['f'],
    info: 'backlinks',
  };
  const run = W.tabsToOpen(saved.tabs, saved.active);
  let s = S.reduce(
    { ...S.initialState(), info: 'backlinks' },
    { type: 'restored', tabs: run.tabs, later: { before: run.before, after: run.after } },
  );
  s = S.reduce(s, { type: 'activated', index: run.active });
  assert.equal(s.tabs.length, W.MOST_TABS_RESTORED);
  assert.deepEqual(S.workspaceOf(s, null, ['f']), saved);
  // The editor in view says where it is now; the others keep where they were left.
  const moved = S.workspaceOf(s, { anchor: 1, head: 1, top: 0 }, []);
  assert.deepEqual(moved.tabs[120], { path: 'p120.md', anchor: 1, head: 1, top: 0 });
  assert.deepEqual(moved.tabs[121], saved.tabs[121]);
  // A tab left unopened, opened later, comes back where it was and is listed once.
  const opened = S.reduce(s, { type: 'opened', path: 'p3.md' });
  assert.deepEqual(opened.tabs.at(-1).place, { anchor: 3, head: 4, top: 5 });
  assert.equal(S.workspaceOf(opened, null, []).tabs.filter((t) => t.path === 'p3.md').length, 1);
  assert.equal(S.hasLater(opened), true);
  // A tab never shown is saved at the start of its page.
  const fresh = S.reduce(S.initialState(), { type: 'opened', path: 'x.md' });
  assert.deepEqual(S.workspaceOf(fresh, null, []), {
    tabs: [{ path: 'x.md', anchor: 0, head: 0, top: 0 }],
    active: -1,
    folders: [],
    info: 'outline',
  });
  // The list of every tab: in the saved order, the one in view and the unopened marked.
  const listed = S.allTabs(s, ' P12 ');
  assert.deepEqual(listed.slice(0, 3), [
    { path: 'p12.md', hint: 'p12.md · not opened yet' },
    { path: 'p120.md', hint: 'p120.md · shown' },
    { path: 'p121.md', hint: 'p121.md' },
  ]);
  assert.equal(S.allTabs(s, '').length, 150);
  assert.equal(
    S.reduce(s, { type: 'vaultClosed' }).tabs.length + S.allTabs(S.reduce(s, { type: 'vaultClosed' }), '').length,
    0,
  );
});

test('pins: only well-formed ones are read, the favorites pass through, and a page toggles', async () => {
  const S = await load('notes/state.ts');
  const favorites = [{ any: 'thing' }, 3];
  const pins = S.pinsRead({
    pinned: [{ vault: 'v', path: 'a.md' }, { vault: 'v' }, null, 'a.md', { vault: 'w', path: 'b.md', extra: 1 }],
    favorites,
  });
  assert.deepEqual(pins, {
    pinned: [
      { vault: 'v', path: 'a.md' },
      { vault: 'w', path: 'b.md', extra: 1 },
    ],
    favorites,
  });
  const s = { ...S.initialState(), pins };
  assert.deepEqual(S.pinsHere(s, 'w'), [{ vault: 'w', path: 'b.md', extra: 1 }]);
  assert.deepEqual(S.pinsHere(s, undefined), []);
  const on = S.pinToggled(frozen(pins), 'w', 'a.md');
  assert.deepEqual(on.pinned.at(-1), { vault: 'w', path: 'a.md' });
  assert.deepEqual(S.pinToggled(on, 'w', 'a.md'), pins);
  assert.equal(on.favorites, favorites);
});

test("which files are pages, what the quick switcher offers, and the day's page", async () => {
  const S = await load('notes/state.ts');
  for (const [path, want] of [
    ['a.md', true],
    ['A.MARKDOWN', true],
    ['notes.txt', true],
    ['README', true],
    ['v1.2/plan', true],
    ['pic.png', false],
    ['doc.pdf', false],
  ]) {
    assert.equal(S.isTextPage(path, path.split('/').at(-1)), want, path);
  }
  // A file whose ending names no known type ("Plan v2.1", as the dialog once made it) opens as
  // a page when it is empty or UTF-8 text; a text type is its text; anything else is no page.
  const b64 = (bytes) => Buffer.from(bytes).toString('base64');
  for (const [f, want] of [
    [{ mime: 'text/markdown', text: '# a' }, '# a'],
    [{ mime: 'application/octet-stream', bytesBase64: '' }, ''],
    [{ mime: 'application/octet-stream', bytesBase64: b64('Caf\u00e9 at 10.30\n') }, 'Caf\u00e9 at 10.30\n'],
    [{ mime: 'application/octet-stream', bytesBase64: b64([0x4d, 0x5a, 0x00, 0x01]) }, null],
    [{ mime: 'application/octet-stream', bytesBase64: b64([0x66, 0xff, 0xfe]) }, null],
    [{ mime: 'image/png', bytesBase64: b64('not really a png') }, null],
  ]) {
    assert.equal(S.pageText(f), want, JSON.stringify(f));
  }
  const entries = [
    { path: 'a.md', isDir: false },
    { path: 'f', isDir: true },
    { path: '.trash/b.md', isDir: false },
    { path: 'f/.c.md', isDir: false },
    { path: 'f/d.md', isDir: false },
  ];
  assert.deepEqual(S.switchable(entries), ['a.md', 'f/d.md']);
  assert.equal(S.dailyPath(S.todayText(new Date(2026, 0, 5, 23, 59))), 'Daily/2026-01-05.md');
});

test("a server's merge is marked once its text is in, whichever of the text and the sync came first", async () => {
  const { mergeMarked } = await load('notes/state.ts');
  const m = { path: 'a.md', rev: 5 };
  const before = 'one\ntwo';
  const merged = 'one\nthree\ntwo';
  // The sync first: the text shown is what the merge started from; the reload marks.
  let step = mergeMarked(frozen({ reloadedFrom: null, merge: null }), m, before, false);
  assert.deepEqual(step, {
    next: { merge: { key: 'a.md\n5', before, marked: false }, reloadedFrom: null },
    lines: null,
  });
  step = mergeMarked(frozen({ ...step.next, reloadedFrom: before }), m, merged, true);
  assert.deepEqual(step, { next: { merge: { key: 'a.md\n5', before, marked: true }, reloadedFrom: null }, lines: [2] });
  // Told again of the same merge: the marks stand.
  const marked = step.next;
  assert.deepEqual(mergeMarked(marked, m, merged, false), { next: marked, lines: null });
  assert.deepEqual(mergeMarked(marked, m, merged, true), { next: marked, lines: null });
  // The text first: the sync that names the merge marks at once.
  assert.deepEqual(mergeMarked({ reloadedFrom: before, merge: null }, m, merged, false).lines, [2]);
  // A newer merge starts from the text shown.
  assert.deepEqual(mergeMarked(marked, { path: 'a.md', rev: 6 }, merged, false).next.merge, {
    key: 'a.md\n6',
    before: merged,
    marked: false,
  });
  // The merge seen, or none: the marks go; a sync naming none makes the last reload a plain change.
  assert.deepEqual(mergeMarked(marked, null, merged, false), { next: { merge: null, reloadedFrom: null }, lines: [] });
  assert.deepEqual(mergeMarked({ reloadedFrom: before, merge: null }, null, merged, false), {
    next: { merge: null, reloadedFrom: null },
    lines: null,
  });
  assert.deepEqual(mergeMarked({ reloadedFrom: before, merge: null }, null, merged, true), {
    next: { merge: null, reloadedFrom: before },
    lines: null,
  });
});
