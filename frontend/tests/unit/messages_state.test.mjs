import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

const msg = (id, extra = {}) => ({
  id,
  conversation: 'C1',
  sender: 'bob@S',
  text: id,
  at: '2026-01-01T00:00:00Z',
  refs: [],
  ...extra,
});
const conv = (id, extra = {}) => ({ id, kind: 'direct', title: id, members: [], ...extra });
const page = (messages, extra = {}) => ({ e2e: 'ready', messages, more: false, offline: false, ...extra });

test('unread counts: read from the list, raised by new messages elsewhere, cleared when read', async () => {
  const S = await load('messages/state.ts');
  let s = S.vaultShown(S.initialState, 'V1');
  s = S.listed(s, [conv('c1', { unread: 2 }), conv('c2')], [], 'me@S');
  assert.deepEqual([...s.unread], [['C1', 2]]);
  // A change given per event: only a new message counts; ids match whatever their case.
  for (const [change, want] of [
    ['new', 3],
    [undefined, 3],
    ['edit', 2],
    ['delete', 2],
  ]) {
    assert.equal(S.arrived(s, 'C1', change).unread.get('C1'), want, String(change));
  }
  s = S.arrived(S.arrived(s, 'c2'), 'C2');
  assert.equal(s.unread.get('C2'), 2);
  s = S.read(s, 'c1');
  assert.deepEqual([...s.unread], [['C2', 2]]);
  // A list read again keeps the counts it does not carry.
  s = S.listed(s, [conv('c1', { unread: 0 }), conv('c2')], [], 'me@S');
  assert.deepEqual(
    new Map(s.unread),
    new Map([
      ['C1', 0],
      ['C2', 2],
    ]),
  );
  // Another vault starts afresh; the same one keeps its state.
  assert.equal(S.vaultShown(s, 'V1'), s);
  const other = S.vaultShown(S.opened(s, 'c1'), 'V2');
  assert.deepEqual([other.selected, other.messages, other.unread.size], [null, [], 0]);
  // The rail counts every unread message but a muted conversation's.
  assert.equal(S.unreadTotal(s), 2);
  s = S.arrived(S.listed(s, [conv('c1', { unread: 4 }), conv('c2', { muted: true })], [], 'me@S'), 'c3');
  assert.equal(S.unreadTotal(s), 5);
  assert.equal(S.unreadTotal(S.vaultShown(s, 'V2')), 0);
});

test('a message of a conversation the list does not hold calls for the list, counted meanwhile', async () => {
  const S = await load('messages/state.ts');
  let s = S.vaultShown(S.initialState, 'V1');
  assert.equal(S.listMisses(s, 'C9'), false, 'before the first read the read under way brings it');
  s = S.listed(s, [conv('c1')], [], 'me@S');
  for (const [conversation, want] of [
    ['C1', false],
    ['c1', false],
    ['C9', true],
    [undefined, false],
  ])
    assert.equal(S.listMisses(s, conversation), want, String(conversation));
  s = S.arrived(s, 'C9');
  assert.equal(S.unreadTotal(s), 1, 'the rail counts it before the list shows it');
  // The list read again holds the room; its count stays when the list carries none, and is
  // the list's own when it does.
  const again = S.listed(s, [conv('c1'), conv('c9', { kind: 'room' })], [], 'me@S');
  assert.equal(S.listMisses(again, 'C9'), false);
  assert.equal(again.unread.get('C9'), 1);
  assert.equal(S.listed(s, [conv('c1'), conv('C9', { unread: 3 })], [], 'me@S').unread.get('C9'), 3);
  // Another vault's list is not this one's.
  assert.equal(S.listMisses(S.vaultShown(again, 'V2'), 'C9'), false);
});

test("the people are the vault's own only once read for it", async () => {
  const S = await load('messages/state.ts');
  const bob = { user: 'bob@S' };
  let s = S.vaultShown(S.initialState, 'V1');
  assert.equal(S.peopleRead(s), false, 'before the first read');
  s = S.listed(s, [], [bob], 'me@S');
  assert.equal(S.peopleRead(s), true);
  // Another vault: the people still held are the first one's until it is read.
  s = S.vaultShown(s, 'V2');
  assert.deepEqual([S.peopleRead(s), s.people], [false, [bob]]);
  assert.equal(S.peopleRead(S.listed(s, [], [], 'me@S')), true);
  assert.equal(S.peopleRead(S.unlisted(S.vaultShown(s, null))), false);
});

test('a deleted message leaves the open conversation when the newest page holds the whole of it', async () => {
  const S = await load('messages/state.ts');
  let s = S.opened(S.listed(S.vaultShown(S.initialState, 'V'), [conv('C1')], [], 'me@S'), 'C1');
  s = S.newestRead(s, page([msg('01A'), msg('01B'), msg('01C')], { more: false }));
  // 01A, the oldest row in view, deleted here or by an admin; then a new message comes.
  s = S.newestRead(s, page([msg('01B'), msg('01C'), msg('01D')], { more: false }));
  assert.deepEqual(
    s.messages.map((m) => m.id),
    ['01B', '01C', '01D'],
  );
  assert.equal(s.more, false);
  // With more before it, the page says nothing of the older rows: they stay.
  s = S.earlierRead(s, page([msg('00Z')], { more: true }));
  s = S.newestRead(s, page([msg('01C'), msg('01D')], { more: true }));
  assert.deepEqual(
    s.messages.map((m) => m.id),
    ['00Z', '01B', '01C', '01D'],
  );
  assert.equal(s.more, true);
});

test('the open conversation: pages newest and earlier, what is sent, and the read mark due', async () => {
  const S = await load('messages/state.ts');
  const { pendingMessage } = await load('messages/model.ts');
  let s = S.opened(S.listed(S.vaultShown(S.initialState, 'V'), [conv('C1', { readUpTo: '01B' })], [], 'me@S'), 'C1');
  s = S.newestRead(s, page([msg('01A'), msg('01B')], { more: true }));
  assert.equal(s.more, true);
  assert.equal(S.readMarkDue(s), null, 'the server has it read so far');
  s = S.earlierRead(s, page([msg('00Y'), msg('00Z')], { more: false }));
  assert.equal(S.oldestSettled(s).id, '00Y');
  // The newest page again, now with earlier pages read: whether there are more is theirs.
  s = S.newestRead(s, page([msg('01B'), msg('01c')], { more: true, offline: true }));
  assert.deepEqual(
    s.messages.map((m) => m.id),
    ['00Y', '00Z', '01A', '01B', '01c'],
  );
  assert.equal(s.more, false);
  assert.equal(S.standingText(s.standing), 'Offline: showing what this device has.');
  assert.equal(S.readMarkDue(s), '01c');
  s = S.conversationChanged(s, 'C1', { readUpTo: '01C' });
  assert.equal(S.readMarkDue(s), null, 'ids compare whatever their case');

  // A message sent shows at once and waits at the end; it takes the answer's place, or says why not.
  const before = s;
  s = S.sending(s, pendingMessage('C1', 'me@S', 'hi', 'k1', new Date(0)));
  s = S.sending(s, pendingMessage('C1', 'me@S', 'again', 'k2', new Date(0)));
  assert.equal(S.readMarkDue(s), null, 'messages not yet answered are not read marks');
  s = S.notSent(S.sent(s, 'k1', msg('01D', { text: 'hi', sender: 'me@S', clientId: 'k1' })), 'k2', 'offline');
  assert.deepEqual(
    s.messages.slice(-2).map((m) => [m.id, m.text, m.failed ?? null]),
    [
      ['01D', 'hi', null],
      ['pending-k2', 'again', 'offline'],
    ],
  );
  assert.equal(S.readMarkDue(s), '01D');
  assert.equal(before.messages.length, 5, 'a change leaves the record it was given as it was');
  s = S.deleted(S.edited(s, msg('01A', { text: 'edited' })), '01B');
  assert.deepEqual(
    s.messages.slice(0, 4).map((m) => m.text),
    ['00Y', '00Z', 'edited', '01c'],
  );
});

test('the account that is me, events of the open vault and conversation, and the list of conversations', async () => {
  const S = await load('messages/state.ts');
  const servers = [
    { url: 'https://a.example', serverId: 'A', username: 'ann' },
    { url: 'https://b.example/', serverId: 'B', username: 'bo' },
  ];
  for (const [vaultServer, want] of [
    ['https://b.example', 'bo@B'],
    ['https://b.example//', 'bo@B'],
    ['https://c.example', 'ann@A'],
    [undefined, 'ann@A'],
  ]) {
    assert.equal(S.meOf(servers, vaultServer), want, String(vaultServer));
  }
  assert.equal(S.meOf([], 'https://a.example'), null);

  let s = S.opened(S.vaultShown(S.initialState, 'v01'), 'c01');
  for (const [vault, want] of [
    ['V01', true],
    ['v01', true],
    ['V02', false],
    [undefined, false],
  ])
    assert.equal(S.ofVault(s, vault), want);
  for (const [c, want] of [
    ['C01', true],
    ['c02', false],
    [7, false],
  ])
    assert.equal(S.isOpen(s, c), want);
  assert.equal(S.isOpen(S.closed(s), 'c01'), false);

  s = S.joined(s, conv('c01'));
  assert.equal(S.joined(s, conv('c01')), s, 'a conversation already listed is not listed twice');
  s = S.conversationChanged(s, 'c01', { muted: true });
  assert.equal(S.selectedConversation(s).muted, true);
  assert.equal(S.conversationChanged(s, 'nope', { muted: false }), s);
});

test('each change paints only what it touched; an answer for a conversation left meanwhile changes nothing', async () => {
  const S = await load('messages/state.ts');
  let s = S.step(S.initialState, { type: 'vaultShown', vault: 'V1' }).state;
  s = S.step(s, { type: 'listed', conversations: [conv('c1')], people: [], me: 'me@S' }).state;
  s = S.step(s, { type: 'opened', id: 'c1' }).state;
  const pending = { ...msg('p1'), pending: true, clientId: 'k1' };
  const cases = [
    [{ type: 'vaultShown', vault: 'V1' }, []],
    [{ type: 'vaultShown', vault: null }, ['list', 'conversation']],
    [{ type: 'listed', conversations: [], people: [], me: null }, ['list']],
    [
      { type: 'listed', conversations: [], people: [], me: null, also: ['list', 'conversation'] },
      ['list', 'conversation'],
    ],
    [{ type: 'arrived', conversation: 'c2', change: 'new' }, ['list']],
    [{ type: 'arrived', conversation: 'c2', change: 'edit' }, []],
    [{ type: 'read', conversation: 'c2' }, ['list']],
    [{ type: 'sending', pending }, ['messagesToEnd']],
    [{ type: 'sent', conversation: 'other', clientId: 'k1', answer: msg('m1') }, ['messages']],
    [{ type: 'muted', id: 'c1', muted: true }, ['conversation', 'list']],
    [{ type: 'closed', id: 'c1' }, []],
    [{ type: 'modeSet', vault: 'V1', mode: 'records' }, []],
  ];
  for (const [action, want] of cases) assert.deepEqual(S.step(s, action).paint, want, JSON.stringify(action));

  const sending = S.step(s, { type: 'sending', pending }).state;
  assert.equal(
    S.step(sending, { type: 'sent', conversation: 'other', clientId: 'k1', answer: msg('m1') }).state,
    sending,
  );
  assert.equal(S.step(sending, { type: 'notSent', conversation: 'other', clientId: 'k1', reason: 'x' }).state, sending);
  assert.equal(
    S.step(sending, { type: 'notSent', conversation: 'c1', clientId: 'k1', reason: 'offline' }).state.messages.at(-1)
      .failed,
    'offline',
  );
  // A room deleted closes the conversation only when it was the one open.
  assert.equal(S.step(s, { type: 'closed', id: 'c2' }).state.selected, 'c1');
  assert.equal(S.step(s, { type: 'closed', id: 'c1' }).state.selected, null);
  // No vault: nothing listed. The mode set here is the vault's until the conversations say.
  const none = S.step(s, { type: 'vaultShown', vault: null }).state;
  assert.deepEqual([none.vault, none.conversations, none.peopleOf], [null, [], null]);
  const records = S.step(s, { type: 'modeSet', vault: 'V1', mode: 'records' }).state;
  assert.deepEqual(
    [
      S.modeOf(records, 'V1'),
      S.modeOf(records, 'V2'),
      S.modeOf(S.step(records, { type: 'vaultShown', vault: 'V2' }).state, 'V1'),
    ],
    ['records', 'e2e', 'records'],
  );
});
