import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

// A bridge that records calls and plays the program's answers.
function fakeBridge(answer) {
  const calls = [];
  const listeners = new Map();
  return {
    calls,
    emit(event, payload) {
      for (const cb of listeners.get(event) ?? []) cb(payload);
    },
    listening: () => [...listeners.keys()],
    invoke(name, payload) {
      calls.push({ name, payload, listening: [...listeners.keys()] });
      return answer(name, payload);
    },
    listen(event, cb) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(cb);
      return () => listeners.get(event).delete(cb);
    },
  };
}

test('invoke sends the arguments under "args" and answers the value', async () => {
  const c = await load('client.ts');
  const bridge = fakeBridge(async () => ({ notes: 3 }));
  c.useBridge(bridge);
  assert.deepEqual(await c.invoke('fs_tree', { vault: 'v' }), { notes: 3 });
  assert.deepEqual(bridge.calls[0].payload, { args: { vault: 'v' } });
});

test('every way a command fails becomes a CommandError with its code', async () => {
  const c = await load('client.ts');
  const cases = [
    // [how the channel answers, expected code, expected message]
    [
      Promise.resolve({
        error: { code: 'conflict', message: 'the file changed since you read it', details: { rev: 4 } },
      }),
      'conflict',
      'the file changed since you read it',
    ],
    [Promise.reject({ error: { code: 'internal', message: 'x', details: {} } }), 'internal', 'x'],
    [Promise.reject('Command nope not found'), 'command_not_found', 'Command nope not found'],
    [
      Promise.reject('Command plugin:updater|check not allowed by ACL'),
      'not_allowed',
      'Command plugin:updater|check not allowed by ACL',
    ],
    [Promise.reject('no answer'), 'call_failed', 'no answer'],
    [Promise.reject(new TypeError('payload is not JSON')), 'call_failed', 'payload is not JSON'],
  ];
  for (const [answer, code, message] of cases) {
    c.useBridge(fakeBridge(() => answer));
    await assert.rejects(c.invoke('some_command', {}), (e) => {
      assert.ok(e instanceof c.CommandError);
      assert.equal(e.code, code);
      assert.equal(e.message, message);
      assert.equal(e.command, 'some_command');
      return true;
    });
  }
});

test('a value that only looks like an error is a value', async () => {
  const c = await load('client.ts');
  for (const value of [{ error: 'text', other: 1 }, { error: { code: 1 } }, { errors: [] }, [{ error: {} }]]) {
    c.useBridge(fakeBridge(async () => value));
    assert.deepEqual(await c.invoke('x', {}), value);
  }
});

test('events go by type to their handlers and to "*"; a failing handler stops no other', async () => {
  const c = await load('client.ts');
  const bridge = fakeBridge(async () => ({}));
  c.useBridge(bridge);
  const seen = [];
  const reported = [];
  c.setEventErrorReporter((e, type) => reported.push([e.message, type]));
  c.onEvent('sync', () => {
    throw new Error('boom');
  });
  const stop = c.onEvent('sync', (p) => seen.push(['sync', p.vault]));
  c.onEvent('*', (p) => seen.push(['*', p.type]));
  assert.deepEqual(bridge.listening(), ['nimbrel://event']);
  bridge.emit('nimbrel://event', { type: 'sync', vault: 'a' });
  bridge.emit('nimbrel://event', { type: 'deeplink', target: 'nimbrel://x' });
  bridge.emit('nimbrel://other', { type: 'sync', vault: 'b' });
  stop();
  bridge.emit('nimbrel://event', { type: 'sync', vault: 'c' });
  assert.deepEqual(seen, [
    ['sync', 'a'],
    ['*', 'sync'],
    ['*', 'deeplink'],
    ['*', 'sync'],
  ]);
  assert.deepEqual(reported, [
    ['boom', 'sync'],
    ['boom', 'sync'],
  ]);
});

test('connect stands the one listener up before app_info', async () => {
  const c = await load('client.ts');
  const bridge = fakeBridge(async () => ({ version: '0.1.1', platform: 'linux', fixture: false, buildHash: 'h' }));
  c.useBridge(bridge);
  c.onEvent('capture', () => {});
  const info = await c.connect();
  assert.equal(info.version, '0.1.1');
  assert.equal(bridge.calls.length, 1);
  assert.equal(bridge.calls[0].name, 'app_info');
  assert.deepEqual(bridge.calls[0].listening, ['nimbrel://event']);
});
