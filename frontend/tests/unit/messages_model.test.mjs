import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

const msg = (id, text = id, extra = {}) => ({
  id,
  conversation: 'C',
  sender: 'bob@S',
  text,
  at: '2026-01-01T00:00:00Z',
  mentions: [],
  refs: [],
  ...extra,
});
const ids = (list) => list.map((m) => m.id);

test('pages and events merge in id order, case aside, a later copy winning', async () => {
  const { merge } = await load('messages/model.ts');
  const older = [msg('01A'), msg('01C')];
  const newer = [msg('01b'), msg('01C', 'edited'), msg('01D')];
  const got = merge(older, newer);
  assert.deepEqual(ids(got), ['01A', '01b', '01C', '01D']);
  assert.equal(got[2].text, 'edited');
  // The same id in another case is the same message.
  assert.deepEqual(ids(merge([msg('01abc')], [msg('01ABC')])), ['01ABC']);
});

test('a sent message shows at once, stays last until answered, then takes its place', async () => {
  const { merge, pendingMessage, confirmSent, failSent } = await load('messages/model.ts');
  let list = [msg('01A'), msg('01B')];
  list = merge(list, [pendingMessage('C', 'me@S', 'hello', 'k1', new Date(0))]);
  list = merge(list, [pendingMessage('C', 'me@S', 'again', 'k2', new Date(0))]);
  assert.deepEqual(
    list.map((m) => m.text),
    ['01A', '01B', 'hello', 'again'],
  );
  // Someone else's message arrives meanwhile: it goes before the ones not yet answered.
  list = merge(list, [msg('01C')]);
  assert.deepEqual(
    list.map((m) => m.text),
    ['01A', '01B', '01C', 'hello', 'again'],
  );
  list = confirmSent(list, 'k1', msg('01D', 'hello', { sender: 'me@S' }));
  assert.deepEqual(
    list.map((m) => [m.text, !!m.pending]),
    [
      ['01A', false],
      ['01B', false],
      ['01C', false],
      ['hello', false],
      ['again', true],
    ],
  );
  list = failSent(list, 'k2', 'offline');
  assert.equal(list.at(-1).failed, 'offline');
  assert.equal(list.at(-1).pending, false);
});

test('the newest page read again drops what was deleted in its range and keeps older pages', async () => {
  const { replaceNewest, pendingMessage } = await load('messages/model.ts');
  const known = [msg('01A'), msg('01B'), msg('01C'), msg('01D'), pendingMessage('C', 'me', 'wait', 'k', new Date(0))];
  const page = [msg('01B'), msg('01D', 'changed'), msg('01E')];
  const got = replaceNewest(known, page);
  assert.deepEqual(ids(got), ['01A', '01B', '01D', '01E', 'pending-k']);
  assert.equal(got[2].text, 'changed');
  assert.deepEqual(ids(replaceNewest(known, [])), ['pending-k']);
  // A page with nothing before it holds the whole conversation: the oldest row, deleted, goes.
  assert.deepEqual(ids(replaceNewest(known, page, true)), ['01B', '01D', '01E', 'pending-k']);
});

test('names, titles, read marks and safety digits', async () => {
  const { conversationTitle, personName, newestSettled, digitGroups, canonicalId, pendingMessage } =
    await load('messages/model.ts');
  const people = [
    { user: 'alice@S', name: 'Alice' },
    { user: 'bob@S', name: 'Bob' },
  ];
  const members = (...users) => users.map((user) => ({ user, role: 'member' }));
  assert.equal(
    conversationTitle({ id: 'x', kind: 'direct', title: '', members: members('alice@S', 'bob@S') }, people, 'alice@S'),
    'Bob',
  );
  assert.equal(
    conversationTitle({ id: 'x', kind: 'direct', title: '', members: members('alice@S') }, people, 'alice@S'),
    'Notes to self',
  );
  assert.equal(conversationTitle({ id: 'x', kind: 'room', title: 'Plans', members: [] }, people, 'alice@S'), 'Plans');
  assert.equal(conversationTitle({ id: 'x', kind: 'room', title: '', members: [] }, people, null), 'Untitled room');
  assert.equal(personName('carol@S', people), 'carol');
  assert.equal(newestSettled([msg('01A'), msg('01B'), pendingMessage('C', 'me', 't', 'k', new Date(0))]).id, '01B');
  assert.equal(newestSettled([]), undefined);
  assert.deepEqual(digitGroups('123456789012'), ['12345', '67890', '12']);
  assert.deepEqual(digitGroups('1234567890', ['12345', '67890']), ['12345', '67890']);
  assert.equal(canonicalId('01hzx3q7n7b0v5y8k4w2c6m9ab'), '01HZX3Q7N7B0V5Y8K4W2C6M9AB');
});

test('the picker offers pages, files, task lines and each event once, as messages_post takes them', async () => {
  const { refChoices, pendingRef } = await load('messages/model.ts');
  const tree = [
    { path: 'Plan.md', isDir: false },
    { path: 'Trips', isDir: true },
    { path: 'Trips/Rome.md', isDir: false },
    { path: 'Trips/ticket.pdf', isDir: false },
    { path: '.nimbrel/settings.json', isDir: false },
  ];
  const tasks = [
    { vault: 'V', path: 'Plan.md', line: 3, text: 'buy milk' },
    { vault: 'V', path: 'cal/todo.ics', line: 0, text: 'a to-do' },
    { vault: 'W', path: 'Other.md', line: 1, text: 'another vault' },
  ];
  const events = [
    { vault: 'V', id: 'u1', path: 'cal/u1.ics', summary: 'Standup', start: '2026-12-21T09:00:00Z' },
    { vault: 'V', id: 'u1', path: 'cal/u1.ics', summary: 'Standup', start: '2026-12-22T09:00:00Z' },
  ];
  const got = refChoices('V', tree, tasks, events);
  assert.deepEqual(
    got.map((c) => [c.ref, c.title, c.hint]),
    [
      [{ kind: 'note', vault: 'V', path: 'Plan.md' }, 'Plan', 'Page'],
      [{ kind: 'note', vault: 'V', path: 'Trips/Rome.md' }, 'Rome', 'Page · Trips'],
      [{ kind: 'file', vault: 'V', path: 'Trips/ticket.pdf' }, 'ticket.pdf', 'File · Trips'],
      [{ kind: 'task', vault: 'V', path: 'Plan.md', line: 3 }, 'buy milk', 'Task · Plan.md:3'],
      [{ kind: 'event', vault: 'V', path: 'cal/u1.ics', uid: 'u1' }, 'Standup', 'Event · 2026-12-21'],
    ],
  );
  assert.equal(new Set(got.map((c) => c.id)).size, got.length);
  assert.deepEqual(pendingRef(got[3]), { kind: 'task', vault: 'V', path: 'Plan.md', line: 3, title: 'buy milk' });
});

test('the mode shown is records once a conversation says so', async () => {
  const { vaultMode } = await load('messages/model.ts');
  assert.equal(vaultMode([]), 'e2e');
  assert.equal(vaultMode([{ id: 'a' }, { id: 'b', records: false }]), 'e2e');
  assert.equal(vaultMode([{ id: 'a' }, { id: 'b', records: true }]), 'records');
});

test('an earlier page joins before the known messages as merge would put it', async () => {
  const { prependOlder, merge } = await load('messages/model.ts');
  const m = (id, extra = {}) => ({ id, conversation: 'C', sender: 'a', text: id, at: '', refs: [], ...extra });
  const known = [m('01B'), m('01C'), m('pending-x', { clientId: 'x', pending: true })];
  const cases = [
    [[m('01A')], 'older page'],
    [[m('01A'), m('01C')], 'a page that overlaps'],
    [[m('01a'), m('01A0')], 'ids in lower case'],
    [[m('01A1'), m('01A0')], 'a page out of order'],
    [[], 'an empty page'],
  ];
  for (const [page, what] of cases) {
    assert.deepEqual(
      prependOlder(page, known).map((x) => x.id),
      merge(page, known).map((x) => x.id),
      what,
    );
  }
});

test('a reference chip names the thing, never its raw Markdown', async () => {
  const { refLabel } = await load('messages/model.ts');
  const cases = [
    // The program's previews: a page by its opening Markdown, a task by its whole line.
    [{ kind: 'note', path: 'Plan.md', title: 'Plan', snippet: '# Plan - [ ] buy milk' }, 'Page', 'Plan'],
    [{ kind: 'task', path: 'Plan.md', line: 3, title: 'Plan', snippet: '- [ ] buy milk' }, 'Task', 'buy milk'],
    [
      { kind: 'task', path: 'a.md', title: 'a', snippet: '  1. [x] call **Ana** about [[Trip|the trip]] `now`' },
      'Task',
      'call Ana about the trip now',
    ],
    [{ kind: 'task', path: 'a.md', title: 'a', snippet: '' }, 'Task', 'a'],
    // Before the answer a chosen task carries only its words, as its title.
    [{ kind: 'task', path: 'Plan.md', line: 3, title: 'buy milk' }, 'Task', 'buy milk'],
    [{ kind: 'event', path: 'Calendar/home/x.ics', title: 'Standup', snippet: '20261220T090000Z' }, 'Event', 'Standup'],
    [
      { kind: 'file', path: 'Files/receipt_*1*_.txt', title: 'receipt_*1*_.txt', snippet: '' },
      'File',
      'receipt_*1*_.txt',
    ],
    [{ kind: 'note', path: 'Folder/Road trip.md', snippet: 'x' }, 'Page', 'Road trip'],
  ];
  for (const [ref, kind, title] of cases) assert.deepEqual(refLabel(ref), { kind, title }, JSON.stringify(ref));
});

test('a notice shows its own words only when they are a text: a kept record shows the message text', async () => {
  const { noticeText } = await load('messages/model.ts');
  // The notice is the record as it was kept, which may be any JSON value.
  const cases = [
    [{ notice: 'joined', text: 'bob joined' }, 'joined'],
    [{ notice: { kind: 'key_changed', user: 'bob@S' }, text: 'bob’s key changed' }, 'bob’s key changed'],
    [{ notice: 5, text: 'bob left' }, 'bob left'],
  ];
  for (const [m, shown] of cases) assert.equal(noticeText(m), shown, JSON.stringify(m.notice));
});
