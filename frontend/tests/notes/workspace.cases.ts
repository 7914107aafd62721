import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readWorkspace, restorable, restorableIn, withWorkspace, type Workspace } from '../../src/notes/workspace';
import { nameNotes, placeLinked, placeNew, renameProblem } from '../../src/notes/tree';
import { attachmentLink, attachmentName, freeAttachmentPath } from '../../src/notes/attachments';
import { heldAreOurs } from '../../src/notes/deletes';
import { tagRanges } from '../../src/notes/editor';

const tab = (path: string, anchor = 0) => ({ path, anchor, head: anchor, top: 0 });

test('a stored workspace is read with what is sound in it, whatever the settings file holds', () => {
  assert.equal(readWorkspace(null), null);
  assert.equal(readWorkspace([1, 2]), null);
  assert.equal(readWorkspace('tabs'), null);
  const ws = readWorkspace({
    tabs: [tab('a.md', 5), { path: 3 }, tab('a.md', 9), { path: 'b.md', anchor: -4, head: 1.5, top: 'x' }, null],
    active: 7,
    folders: ['Projects', '', 4, 'Projects'],
    info: 'nonsense',
  })!;
  // Duplicates and broken entries go; offsets that are not offsets read as the start.
  assert.deepEqual(ws, {
    tabs: [tab('a.md', 5), { path: 'b.md', anchor: 0, head: 0, top: 0 }],
    active: 0,
    folders: ['Projects'],
    info: 'outline',
  });
  assert.equal(readWorkspace({ tabs: [], active: 0 })!.active, -1);
  assert.equal(readWorkspace({ tabs: [tab('a.md')], active: 0, info: 'backlinks' })!.info, 'backlinks');
});

test("tabs whose page is gone close quietly; the active one passes on as a closed tab's would", () => {
  const ws: Workspace = {
    tabs: [tab('a.md'), tab('b.md'), tab('c.md'), tab('d.md')],
    active: 2,
    folders: ['X', 'Gone'],
    info: 'properties',
  };
  const cases: [string[], string[], number][] = [
    [['a.md', 'b.md', 'c.md', 'd.md'], ['a.md', 'b.md', 'c.md', 'd.md'], 2],
    [['a.md', 'b.md', 'd.md'], ['a.md', 'b.md', 'd.md'], 2], // the active one gone: its right-hand neighbour
    [['a.md', 'b.md'], ['a.md', 'b.md'], 1], // none to its right: the last
    [['c.md'], ['c.md'], 0],
    [[], [], -1],
  ];
  for (const [present, tabs, active] of cases) {
    const r = restorable(
      ws,
      (p) => present.includes(p),
      (f) => f === 'X',
    );
    assert.deepEqual([r.tabs.map((t) => t.path), r.active], [tabs, active], present.join(','));
    assert.deepEqual(r.folders, ['X']);
    assert.equal(r.info, 'properties');
  }
});

test("among the vault's files, a folder is there when it is listed or holds a file", () => {
  const ws: Workspace = {
    tabs: [tab('a.md'), tab('Deep/x/b.md'), tab('Deep')],
    active: 1,
    folders: ['Empty', 'Deep', 'Deep/x', 'Gone', 'Deep/x/b.md'],
    info: 'outline',
  };
  const entries = [
    { path: 'a.md', isDir: false },
    { path: 'Empty/', isDir: true },
    { path: 'Deep/x/b.md', isDir: false },
  ];
  const r = restorableIn(ws, entries);
  // A folder is no tab, and a page no folder.
  assert.deepEqual(
    [r.tabs.map((t) => t.path), r.active, r.folders],
    [['a.md', 'Deep/x/b.md'], 1, ['Empty', 'Deep', 'Deep/x']],
  );
});

test("one vault's workspace is replaced, the others' kept", () => {
  const one: Workspace = { tabs: [tab('a.md')], active: 0, folders: [], info: 'outline' };
  const stored = { V1: { tabs: [] }, V2: { kept: true } };
  assert.deepEqual(withWorkspace(stored, 'V1', one), { V1: one, V2: { kept: true } });
  assert.deepEqual(stored.V1, { tabs: [] }, 'the stored value is not changed in place');
  assert.deepEqual(withWorkspace('garbage', 'V1', one), { V1: one });
});

test("a new page's name may hold folders; names that cannot be are refused with a reason", () => {
  const there = new Set(['Home', 'Home/Kitchen', 'Home/Kitchen/Soup.md', 'Home/Kitchen/Crème brûlée.md', 'Top.md']);
  const exists = (p: string) => there.has(p);
  const ok: [string, string, boolean, string, string, string[]][] = [
    ['Home', 'Recipes', false, 'Home/Recipes.md', 'Home', []],
    ['Home', ' Kitchen / Bread ', false, 'Home/Kitchen/Bread.md', 'Home/Kitchen', []],
    [
      'Home',
      'Garden/Beds/Roses',
      false,
      'Home/Garden/Beds/Roses.md',
      'Home/Garden/Beds',
      ['Home/Garden', 'Home/Garden/Beds'],
    ],
    ['Home', '/Kitchen/Recipes', false, 'Kitchen/Recipes.md', 'Kitchen', ['Kitchen']],
    // A name typed for a page makes a page, whatever it ends in; a folder is named as typed.
    ['', 'Plan v2.1', false, 'Plan v2.1.md', '', []],
    ['Home', 'Meeting 10.30', false, 'Home/Meeting 10.30.md', 'Home', []],
    ['', 'v1.', false, 'v1..md', '', []],
    ['', 'notes.md', false, 'notes.md', '', []],
    ['', 'photo.png', false, 'photo.png.md', '', []],
    ['', 'list.txt', false, 'list.txt.md', '', []],
    ['', 'v2.1', true, 'v2.1', '', []],
    // Typed in decomposed form, the name is the stored (composed) one.
    ['Home', 'Cafe\u0301', false, 'Home/Caf\u00e9.md', 'Home', []],
    ['Home', 'Old/Archive', true, 'Home/Old/Archive', 'Home/Old', ['Home/Old']],
  ];
  for (const [folder, input, isDir, path, home, made] of ok) {
    assert.deepEqual(placeNew(folder, input, isDir, exists), { path, folder: home, made }, input);
  }
  const refused: [string, string, boolean, RegExp][] = [
    ['Home', '   ', false, /Give the page a name/],
    ['', '/', true, /Give the folder a name/],
    ['Home', 'Kitchen//Bread', false, /between “\/”/],
    ['Home', 'Kitchen/', false, /between “\/”/],
    ['Home', '../Escape', false, /“\.\.”/],
    ['Home', 'Kitchen/Soup', false, /“Home\/Kitchen\/Soup” is there already/],
    ['', 'Home', true, /“Home” is there already/],
    ['', '.nimbrel/jobs.yaml', false, /cannot begin with “\.”/],
    ['Home', 'Kitchen/.secret', true, /cannot begin with “\.”/],
    ['Home', '.hidden', false, /cannot begin with “\.”/],
    // A page there already, named in decomposed form, is said to be there.
    ['Home', 'Kitchen/Cre\u0300me bru\u0302le\u0301e', false, /“Home\/Kitchen\/Crème brûlée” is there already/],
    // Each name holds at most 255 bytes: 85 Japanese characters are 255, and ".md" makes 258.
    ['', '\u65e5'.repeat(85), false, /at most 255 bytes; this one holds 258 with “\.md”/],
    ['', '\u65e5'.repeat(86) + '/x', false, /at most 255 bytes; this one holds 258\./],
    // What Windows refuses, where the vault may sync, is refused here with the reason, not
    // by the program's raw "not portable" after Create.
    ['', 'a|b', false, /^“a\|b” cannot be a page: Windows allows no “\|” in a name/],
    ['', 'x:y', false, /^“x:y” cannot be a page: Windows allows no “:”/],
    ['', 'CON', false, /^“CON” cannot be a page: Windows keeps the name “CON” for a device/],
    ['Home', 'lpt1.txt', false, /keeps the name “LPT1” for a device/],
    ['', 'aux', true, /^“aux” cannot be a name: .*“AUX”/],
    ['', 'What?/Plan', false, /^“What\?” cannot be a folder: Windows allows no “\?”/],
    ['', 'v1./Plan', false, /^“v1\.” cannot be a folder: Windows drops a dot or a space at the end/],
    ['', 'v1.', true, /drops a dot or a space/],
  ];
  for (const [folder, input, isDir, reason] of refused) {
    const r = placeNew(folder, input, isDir, exists);
    assert.ok('error' in r && reason.test(r.error), `${input}: ${JSON.stringify(r)}`);
  }
  assert.equal(placeNew('', '\u65e5'.repeat(84), false, exists).hasOwnProperty('path'), true);
  // Beside the name as it is typed: what is too long, and a name no wiki link can hold.
  assert.deepEqual(nameNotes('Q&A #3', true), [
    'A wiki link cannot name a page with “#”, “^”, “[”, “]” or “|”: links to it are written to its path.',
  ]);
  assert.deepEqual(nameNotes('Q&A #3', false), []);
  // A name that cannot be a page says only that, and why, as it is typed.
  assert.deepEqual(nameNotes('a|b', true), [
    '“a|b” cannot be a page: Windows allows no “|” in a name (nor any of " * : < > ? |), and the vault may sync there.',
  ]);
  assert.match(nameNotes('CON', true).join(' '), /“CON” cannot be a page: Windows keeps the name “CON” for a device/);
  assert.match(nameNotes('Kitchen:Old/Soup', true).join(' '), /“Kitchen:Old” cannot be a folder/);
  assert.deepEqual(nameNotes('COM10', true), []);
  assert.deepEqual(nameNotes('Console', true), []);
  assert.deepEqual(nameNotes('Plan v2.1', true), []);
  assert.deepEqual(nameNotes('Folder/' + '\u65e5'.repeat(85), true), [
    'A name may hold at most 255 bytes; this one holds 258 with “.md”.',
  ]);
  assert.equal(renameProblem('Notes 2'), null);
  assert.match(renameProblem('a/b')!, /use Move/);
  assert.match(renameProblem('  ')!, /Give it a name/);
  assert.match(renameProblem('.hidden')!, /cannot begin with “\.”/);
  assert.match(renameProblem('NUL', true)!, /^“NUL” cannot be a page/);
  assert.match(renameProblem('scan.', false)!, /drops a dot or a space/);
  assert.equal(renameProblem('scan.', true), null);
});

test('a page made from a link or the switcher goes where the link names, and the dialogs’ names are refused there too', () => {
  const made: [string, string][] = [
    ['Kitchen/Recipes', 'Kitchen/Recipes.md'],
    ['Plan.md', 'Plan.md'],
    ['v1.2', 'v1.2.md'],
    ['/Top', 'Top.md'],
    // One rule with the New page dialog: ".md" in any case is the page's own extension, and a
    // name typed decomposed is the stored one.
    ['Notes.MD', 'Notes.MD'],
    ['Cafe\u0301', 'Caf\u00e9.md'],
  ];
  for (const [target, path] of made) assert.deepEqual(placeLinked(target), { path }, target);
  // Each refused as the New page dialog refuses it, in the same words.
  for (const target of [
    '.nimbrel/agent/x',
    'Notes/.hidden',
    '.x.md',
    '../Escape',
    'a//b',
    '  ',
    'a|b',
    'CON',
    'x:y/z',
  ]) {
    const linked = placeLinked(target);
    const typed = placeNew('', target, false, () => false);
    assert.ok('error' in linked && 'error' in typed, `${target}: ${JSON.stringify(linked)}`);
    assert.equal(linked.error, typed.error, target);
  }
});

test('an attachment gets a name free beside its page, and a link that names it', () => {
  const now = new Date(2026, 11, 28, 9, 5, 7);
  assert.equal(attachmentName('image.png', 'image/png', now), 'Pasted image 2026-12-28 090507.png');
  assert.equal(attachmentName('', 'image/jpeg', now), 'Pasted image 2026-12-28 090507.jpg');
  assert.equal(attachmentName('C:\\Users\\me\\plan [v2]|final#.pdf', 'application/pdf', now), 'plan -v2--final-.pdf');
  assert.equal(attachmentName('..hidden.txt', 'text/plain', now), 'hidden.txt');
  // Direction controls and invisible marks go as control characters do: no name draws as
  // another for a member it is synced to. Joiners that write a word or an emoji stay.
  const names: [string, string][] = [
    ['holiday\u202Egnp.exe', 'holiday-gnp.exe'],
    ['\u2066a\u2069\u200E\u200F\u061C\u202A\u202B\u202C\u202D.txt', '-a--------.txt'],
    ['zero\u200Bwidth\u2060\uFEFF.pdf', 'zero-width--.pdf'],
    ['alice\u200D.png', 'alice-.png'],
    ['ab\u200Ccd.md', 'ab-cd.md'],
    ['\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.md', '\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.md'],
    ['\u0915\u094D\u200D\u0937.txt', '\u0915\u094D\u200D\u0937.txt'],
    ['\u{1F468}\u200D\u{1F469}.png', '\u{1F468}\u200D\u{1F469}.png'],
  ];
  for (const [given, stored] of names)
    assert.equal(attachmentName(given, 'application/octet-stream', now), stored, given);
  const taken = new Set(['Trips/map.png', 'Trips/map 2.png']);
  assert.equal(
    freeAttachmentPath('Trips', 'map.png', (p) => taken.has(p)),
    'Trips/map 3.png',
  );
  assert.equal(
    freeAttachmentPath('', 'notes', () => false),
    'notes',
  );
  assert.equal(attachmentLink('Trips/map 3.png', ['Trips/map 3.png', 'a.md']), '![[map 3.png]]');
  assert.equal(attachmentLink('Trips/map.png', ['Trips/map.png', 'Other/map.png']), '![[Trips/map.png]]');
  assert.equal(attachmentLink('Trips/tickets.pdf', []), '[[tickets.pdf]]');
});

test('a delete is answered for the user only when the whole hold is what they confirmed here', () => {
  const ours = new Set(['Old/a.md', 'Old/b.md', 'Old/c.md']);
  assert.equal(heldAreOurs({ count: 2, paths: ['Old/a.md', 'Old/b.md'] }, ours), true);
  assert.equal(heldAreOurs({ count: 3, paths: ['Old/a.md', 'Old/b.md', 'Elsewhere.md'] }, ours), false);
  // More held than listed: the unlisted ones may be anyone's.
  assert.equal(heldAreOurs({ count: 250, paths: ['Old/a.md'] }, ours), false);
  assert.equal(heldAreOurs({ count: 0, paths: [] }, ours), false);
  assert.equal(heldAreOurs({ count: 1, paths: ['Old/a.md'] }, undefined), false);
});

test('tags are marked as written, not headings, anchors or numbers', () => {
  const marked = (line: string) => tagRanges(line).map((r) => line.slice(r.from, r.to));
  const cases: [string, string[]][] = [
    ['#garden and #area/sub-part', ['#garden', '#area/sub-part']],
    ['- [ ] water the tomatoes #garden', ['#garden']],
    ['# Heading', []],
    ['see [[Page#Section]] and a#b', []],
    ['issue #12 (#später)', ['#später']],
  ];
  for (const [line, tags] of cases) assert.deepEqual(marked(line), tags, line);
});

test("the tab keys match as the engine sends them: Shift+Tab's key comes unnamed", async () => {
  const { matchesKey } = await import('../../src/keys');
  const ev = (key: string, code: string, shiftKey: boolean) => ({
    key,
    code,
    ctrlKey: true,
    altKey: false,
    shiftKey,
    metaKey: false,
  });
  assert.equal(matchesKey(ev('Unidentified', 'Tab', true), 'Mod-Shift-Tab'), true);
  assert.equal(matchesKey(ev('Tab', 'Tab', false), 'Mod-Tab'), true);
  assert.equal(matchesKey(ev('Unidentified', 'Tab', true), 'Mod-Tab'), false);
  assert.equal(matchesKey(ev('Unidentified', 'KeyQ', true), 'Mod-Shift-Tab'), false);
});
