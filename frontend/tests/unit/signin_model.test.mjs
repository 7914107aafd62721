import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

test('terminal bytes travel as the standard base64 node writes', async () => {
  const { textToBase64, binaryToBase64, base64ToBytes, bytesToBase64 } = await load('signin/model.ts');
  for (const text of ['', 'y', 'yes\r', 'ü€𝄞', '\x1b[A', 'x'.repeat(70_000)]) {
    assert.equal(textToBase64(text), Buffer.from(text, 'utf8').toString('base64'), JSON.stringify(text.slice(0, 8)));
  }
  const mouse = '\x1b[M \xff\x80';
  assert.equal(binaryToBase64(mouse), Buffer.from(mouse, 'latin1').toString('base64'));
  const bytes = new Uint8Array(256).map((_, i) => i);
  assert.deepEqual([...base64ToBytes(Buffer.from(bytes).toString('base64'))], [...bytes]);
  assert.equal(bytesToBase64(bytes), Buffer.from(bytes).toString('base64'));
  assert.equal(base64ToBytes('not base64!'), null);
});

test('a pasted address gives its query to deliver, anything else is a code', async () => {
  const { readPasted } = await load('signin/model.ts');
  const cases = [
    ['  ', { kind: 'none' }],
    [' abc123\t', { kind: 'code', code: 'abc123' }],
    ['http://127.0.0.1:5555/callback?code=a&state=b', { kind: 'callback', query: 'code=a&state=b' }],
    ['HTTPS://localhost:1/callback?code=a#frag', { kind: 'callback', query: 'code=a' }],
    // An address without a query carries no code: it goes as typed and the command says so.
    ['http://127.0.0.1:5555/callback', { kind: 'code', code: 'http://127.0.0.1:5555/callback' }],
    ['code#1?x', { kind: 'code', code: 'code#1?x' }],
  ];
  for (const [text, want] of cases) assert.deepEqual(readPasted(text), want, JSON.stringify(text));
});

test('outcomes and sizes in words and in range', async () => {
  const { callbackText, exitText, clampSize } = await load('signin/model.ts');
  assert.deepEqual(callbackText({ ok: true, status: 200 }), { ok: true, text: 'Signed in' });
  assert.deepEqual(callbackText({ ok: false, status: 400, error: 'bad state' }), {
    ok: false,
    text: 'Sign-in failed: bad state, status 400',
  });
  assert.deepEqual(callbackText({ ok: false }), { ok: false, text: 'Sign-in failed' });
  assert.equal(exitText(0), 'The sign-in tool has finished.');
  assert.equal(exitText(2), 'The sign-in tool stopped with code 2.');
  assert.equal(exitText(null), 'The sign-in session has ended.');
  assert.deepEqual(clampSize(0, 70000), { cols: 1, rows: 65535 });
  assert.deepEqual(clampSize(80.7, Number.NaN), { cols: 80, rows: 1 });
});
