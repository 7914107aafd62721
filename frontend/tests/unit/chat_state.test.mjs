import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

const conv = (id, extra = {}) => ({
  id,
  title: id,
  endpoint: 'e1',
  where: 'device',
  updatedAt: '2026-01-01T00:00:00Z',
  ...extra,
});

test('conversations listed, started, read, changed and deleted', async () => {
  const S = await load('chat/state.ts');
  let s = S.listed(S.initialState, [conv('a'), conv('b')], [{ id: 'e1', kind: 'openai', label: 'One' }]);
  s = S.started(s, conv('c'));
  assert.deepEqual([s.conversations.map((c) => c.id), s.selected, s.stored.get('c')], [['c', 'a', 'b'], 'c', []]);
  // A selection whose conversation is no longer listed goes; one still listed stays.
  assert.equal(S.listed(s, [conv('a')], s.endpoints).selected, null);
  assert.equal(S.listed(s, [conv('c')], s.endpoints).selected, 'c');

  // Read: the messages folded into entries and the list's record replaced by the one read.
  const got = {
    conversation: conv('a', { title: 'Renamed' }),
    messages: [
      { role: 'user', content: 'hi' },
      { role: 'assistant', content: 'hello' },
    ],
  };
  const before = s;
  s = S.read(s, 'a', got);
  assert.equal(S.conversationOf(s, 'a').title, 'Renamed');
  assert.equal(S.hasAnswer(s, 'a'), true);
  assert.equal(S.hasAnswer(s, 'c'), false, 'no answer yet to file');
  assert.equal(S.read(s, 'x', { conversation: conv('x'), messages: null }).stored.get('x').length, 0);
  assert.equal(S.conversationOf(before, 'a').title, 'a', 'a change leaves the record it was given as it was');
  assert.equal(before.stored.has('a'), false);

  s = S.conversationChanged(s, 'a', { mirror: true, endpoint: 'e2' });
  assert.deepEqual([S.conversationOf(s, 'a').mirror, S.conversationOf(s, 'a').endpoint], [true, 'e2']);
  s = S.turnBegun(S.selected(s, 'a'), 'a', {
    user: 'q',
    text: '',
    tools: [],
    citations: [],
    confirms: [],
    finished: false,
  });
  s = S.deleted(s, 'a');
  assert.deepEqual([s.selected, s.stored.has('a'), s.live.has('a')], [null, false, false]);
  assert.equal(S.deleted(S.selected(s, 'b'), 'c').selected, 'b', 'deleting another keeps the one open');
});

test('a turn runs, then gives way to the stored conversation or leaves its failure in view', async () => {
  const S = await load('chat/state.ts');
  const { newTurn, applyStep } = await load('chat/model.ts');
  let s = S.selected(S.listed(S.initialState, [conv('a')], []), 'a');
  const turn = newTurn('question');
  s = S.turnBegun(s, 'a', turn);
  assert.equal(S.running(s), true);
  applyStep(turn, { kind: 'text', text: 'partial' }, 0);
  assert.equal(s.live.get('a').text, 'partial', 'the events grow the running turn in place');
  applyStep(turn, { kind: 'done' }, 0);
  assert.equal(S.running(s), false);
  assert.equal(S.turnEnded(s, 'a', turn).live.has('a'), false);

  // A failure stays, finished, with its text only.
  const failed = newTurn('again');
  s = S.turnBegun(s, 'a', failed);
  applyStep(failed, { kind: 'text', text: 'half an answer' }, 0);
  applyStep(failed, { kind: 'error', message: 'the model went away' }, 0);
  const left = S.turnEnded(s, 'a', failed).live.get('a');
  assert.deepEqual([left.error, left.finished, left.text, left.user], ['the model went away', true, '', '']);
  // A failure the conversation keeps gives way to it, and reads there as it did live; an
  // earlier turn's failure does not stand for this one.
  const kept = {
    conversation: conv('a'),
    messages: [
      { role: 'user', content: 'again' },
      { role: 'assistant', content: 'half an answer', error: 'the model went away' },
    ],
  };
  assert.equal(S.turnEnded(s, 'a', failed, kept).live.has('a'), false);
  const earlier = { conversation: conv('a'), messages: [...kept.messages, { role: 'user', content: 'more' }] };
  assert.equal(S.turnEnded(s, 'a', failed, earlier).live.get('a').error, 'the model went away');
  const reopened = S.read(s, 'a', kept);
  assert.deepEqual(reopened.stored.get('a').at(-1), {
    kind: 'assistant',
    text: 'half an answer',
    tools: [],
    citations: [],
    error: 'the model went away',
  });
  assert.equal(S.hasAnswer(reopened, 'a'), false, 'an answer cut short is none to file');
  // A turn begun since the one that ended is left as it is.
  const next = newTurn('third');
  const later = S.turnBegun(s, 'a', next);
  assert.equal(S.turnEnded(later, 'a', failed), later);
  assert.equal(S.turnEnded(later, 'a', undefined), later);
});

test('files attached to the next message: added, removed, and sent with it', async () => {
  const S = await load('chat/state.ts');
  let s = S.initialState;
  s = S.attached(
    S.attached(S.attached(s, 'a', { upload: 'u1', name: 'one.pdf' }), 'a', { upload: 'u2', name: 'two.png' }),
    'b',
    { upload: 'u3', name: 'b.txt' },
  );
  s = S.detached(s, 'a', 0);
  assert.deepEqual(
    S.attachmentsOf(s, 'a').map((a) => a.upload),
    ['u2'],
  );
  assert.equal(S.sentText('look', S.attachmentsOf(s, 'a')), 'look\n📎 two.png');
  assert.equal(S.sentText('look', []), 'look');
  s = S.sentAttachments(s, 'a');
  assert.deepEqual([S.attachmentsOf(s, 'a'), S.attachmentsOf(s, 'b').length], [[], 1]);
});

test('each change paints only what it touched, and a conversation out of view paints nothing', async () => {
  const S = await load('chat/state.ts');
  const { newTurn } = await load('chat/model.ts');
  const got = (id) => ({ conversation: conv(id), messages: [] });
  const endpoints = [{ id: 'e1', kind: 'openai', label: 'One' }];
  let s = S.step(S.initialState, { type: 'listed', conversations: [conv('a'), conv('b')], endpoints }).state;
  s = S.step(s, { type: 'selected', id: 'a' }).state;
  const turn = newTurn('q');
  const card = { id: 'k', action: 'delete', vault: 'v', path: 'p.md', arrived: 0 };
  // [action, parts painted]
  const cases = [
    [{ type: 'selected', id: 'b' }, ['list', 'conversation']],
    [{ type: 'read', id: 'a', got: got('a') }, ['conversation', 'list']],
    [{ type: 'read', id: 'b', got: got('b') }, []],
    [{ type: 'turnStored', id: 'b', turn, got: got('b') }, []],
    [{ type: 'stepped', id: 'a', turn }, ['liveSoon']],
    [{ type: 'stepped', id: 'b', turn }, []],
    [{ type: 'sent', id: 'a', turn }, ['live', 'chips']],
    [{ type: 'detached', id: 'a', index: 0 }, ['chips']],
    [{ type: 'endpointSet', id: 'a', endpoint: 'e2' }, []],
    [{ type: 'mirrorSet', id: 'a', mirror: true }, ['list']],
    [{ type: 'deleted', id: 'a', conversations: [conv('b')], endpoints }, ['list', 'conversation']],
    [{ type: 'answered', card, answer: 'allowed' }, ['live']],
  ];
  for (const [action, want] of cases)
    assert.deepEqual(S.step(s, action).paint, want, `${action.type} ${action.id ?? ''}`);

  // A turn begun elsewhere is taken in with its first step; one running here stays the same object.
  const other = newTurn('');
  assert.equal(S.step(s, { type: 'stepped', id: 'b', turn: other }).state.live.get('b'), other);
  const running = S.step(s, { type: 'sent', id: 'a', turn }).state;
  assert.equal(S.step(running, { type: 'stepped', id: 'a', turn: newTurn('') }).state.live.get('a'), turn);
  // The message takes its attachments with it.
  const withFile = S.step(s, { type: 'attached', id: 'a', attachment: { upload: 'u1', name: 'f.txt' } }).state;
  assert.deepEqual(S.attachmentsOf(S.step(withFile, { type: 'sent', id: 'a', turn }).state, 'a'), []);
  // A send that failed shows why, and the turn no longer runs.
  S.step(running, { type: 'sendFailed', turn, error: 'offline' });
  assert.deepEqual([turn.error, S.running(running)], ['offline', false]);
  // The stored conversation replaces a finished turn; the list read after a delete is the one kept.
  const stored = S.step(running, {
    type: 'turnStored',
    id: 'a',
    turn,
    got: { conversation: conv('a'), messages: [{ role: 'assistant', content: 'hi' }] },
  }).state;
  assert.equal(S.hasAnswer(stored, 'a'), true);
  const gone = S.step(stored, { type: 'deleted', id: 'a', conversations: [conv('b')], endpoints }).state;
  assert.deepEqual([gone.selected, gone.conversations.map((c) => c.id), gone.stored.has('a')], [null, ['b'], false]);
});
