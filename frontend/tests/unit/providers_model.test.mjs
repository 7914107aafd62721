import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

const form = (over = {}) => ({
  id: 'work',
  adapter: 'openai',
  kind: 'chat',
  baseUrl: '',
  defaultModel: 'm1',
  apiKey: '',
  forgetKey: false,
  ...over,
});

test('the form becomes providers_put arguments; a key goes only when typed or removed', async () => {
  const { checkForm } = await load('providers/model.ts');
  const cases = [
    [form(), { id: 'work', provider: { kind: 'chat', adapter: 'openai', defaultModel: 'm1' } }],
    [
      form({ id: ' work ', defaultModel: ' m1 ', baseUrl: 'http://127.0.0.1:9/v1//' }),
      {
        id: 'work',
        provider: { kind: 'chat', adapter: 'openai', defaultModel: 'm1', baseUrl: 'http://127.0.0.1:9/v1' },
      },
    ],
    [
      form({ adapter: 'anthropic', kind: 'embedding', apiKey: 's3cret ' }),
      { id: 'work', provider: { kind: 'embedding', adapter: 'anthropic', defaultModel: 'm1', apiKey: 's3cret ' } },
    ],
    [
      form({ apiKey: 'typed', forgetKey: true }),
      { id: 'work', provider: { kind: 'chat', adapter: 'openai', defaultModel: 'm1', apiKey: '' } },
    ],
  ];
  for (const [input, args] of cases) assert.deepEqual(checkForm(input), { ok: true, args }, JSON.stringify(input));
});

test('bad values are refused with the field to fix', async () => {
  const { checkForm } = await load('providers/model.ts');
  const cases = [
    [form({ id: '' }), 'id'],
    [form({ id: '..' }), 'id'],
    [form({ id: 'a/b' }), 'id'],
    [form({ id: 'x'.repeat(65) }), 'id'],
    [form({ adapter: 'claude' }), 'adapter'],
    [form({ defaultModel: '  ' }), 'defaultModel'],
    [form({ baseUrl: 'not a url' }), 'baseUrl'],
    [form({ baseUrl: 'file:///etc/passwd' }), 'baseUrl'],
    [form({ baseUrl: 'https://user:key@example.com/v1' }), 'baseUrl'],
  ];
  for (const [input, field] of cases) {
    const got = checkForm(input);
    assert.equal(got.ok, false, JSON.stringify(input));
    assert.equal(got.field, field, JSON.stringify(input));
  }
  assert.equal(checkForm(form({ id: 'a-b.c_D9' })).ok, true);
});

test('a test answer reads as the latency or the error', async () => {
  const { testText, describe } = await load('providers/model.ts');
  assert.deepEqual(testText({ ok: true, latencyMs: 12.4, model: 'm1' }), { ok: true, text: 'Answered in 12 ms (m1)' });
  assert.deepEqual(testText({ ok: false, latencyMs: 3, model: 'm1', error: 'provider fake: 401 unauthorized' }), {
    ok: false,
    text: 'Failed (m1): provider fake: 401 unauthorized',
  });
  assert.deepEqual(testText({ ok: false, latencyMs: 0, model: '' }), { ok: false, text: 'Failed: no answer' });
  assert.equal(
    describe({ id: 'f', adapter: 'openai', kind: 'chat', defaultModel: 'm1', baseUrl: 'http://h', hasKey: false }),
    'openai · chat · m1 · http://h · no key',
  );
  assert.equal(describe({ id: 'f', kind: 'embedding', hasKey: true }), 'openai · embeddings · no model · key stored');
});
