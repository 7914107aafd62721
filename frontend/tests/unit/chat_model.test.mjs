import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

const V = '01HZX3Q7N7B0V5Y8K4W2C6M9AB';

test('a stored turn folds into one answer with each tool call paired to its result', async () => {
  const { foldMessages } = await load('chat/model.ts');
  // The rows a local turn stores: the question, two calls each answered by a tool row, the answer.
  const rows = [
    { role: 'user', content: 'what about milk?', citations: [], toolCalls: [] },
    {
      role: 'assistant',
      content: '',
      citations: [],
      toolCalls: [{ id: 'c1', name: 'search', arguments: { query: 'milk' } }],
    },
    { role: 'tool', content: 'Plan.md: Buy milk.', citations: [], toolCalls: [] },
    {
      role: 'assistant',
      content: '',
      citations: [],
      toolCalls: [
        { id: 'c2', name: 'read_page', arguments: { path: 'Plan.md' } },
        { id: 'c3', name: 'tasks', arguments: {} },
      ],
    },
    { role: 'tool', content: '## Goals', citations: [], toolCalls: [] },
    { role: 'tool', content: '- [ ] call Ann', citations: [], toolCalls: [] },
    {
      role: 'assistant',
      content: 'see [[Plan]]',
      citations: [
        { path: 'Plan.md', vault: V },
        { path: 'Plan.md', vault: V },
      ],
      toolCalls: [],
    },
    { role: 'user', content: 'thanks', citations: 'not a list', toolCalls: null },
    { role: 'assistant', content: 'welcome', citations: [{ path: 7 }], toolCalls: 'x' },
  ];
  assert.deepEqual(foldMessages(rows), [
    { kind: 'user', text: 'what about milk?' },
    {
      kind: 'assistant',
      text: 'see [[Plan]]',
      tools: [
        { id: 'c1', name: 'search', arguments: { query: 'milk' }, result: 'Plan.md: Buy milk.' },
        { id: 'c2', name: 'read_page', arguments: { path: 'Plan.md' }, result: '## Goals' },
        { id: 'c3', name: 'tasks', arguments: {}, result: '- [ ] call Ann' },
      ],
      citations: [{ vault: V, path: 'Plan.md' }],
    },
    { kind: 'user', text: 'thanks' },
    { kind: 'assistant', text: 'welcome', tools: [], citations: [] },
  ]);
});

test('a failed call stays failed with its own text, stored or running', async () => {
  const { foldMessages, newTurn, applyStep } = await load('chat/model.ts');
  const changed = 'the file changed since you read it; read it again before writing it';
  // One tool message answers both calls of its answer; each result names its call.
  const rows = [
    { role: 'user', content: 'tidy', citations: [], toolCalls: [], toolResults: [] },
    {
      role: 'assistant',
      content: '',
      citations: [],
      toolCalls: [
        { id: 'w1', name: 'write_page', arguments: { path: 'a.md' } },
        { id: 'r1', name: 'read_page', arguments: { path: 'a.md' } },
      ],
      toolResults: [],
    },
    {
      role: 'tool',
      content: `# A\n${changed}`,
      citations: [],
      toolCalls: [],
      toolResults: [
        { id: 'r1', failed: false },
        { id: 'w1', failed: true, message: changed },
      ],
    },
    {
      role: 'assistant',
      content: '',
      citations: [],
      toolCalls: [{ id: 'e1', name: 'edit_page', arguments: {} }],
      toolResults: [],
    },
    {
      role: 'tool',
      content: 'edited a.md (rev 3)',
      citations: [],
      toolCalls: [],
      toolResults: [{ id: 'e1', failed: false }],
    },
    { role: 'assistant', content: 'Done.', citations: [], toolCalls: [], toolResults: [] },
  ];
  assert.deepEqual(foldMessages(rows)[1].tools, [
    { id: 'w1', name: 'write_page', arguments: { path: 'a.md' }, failed: true, result: changed },
    { id: 'r1', name: 'read_page', arguments: { path: 'a.md' }, failed: false, result: '' },
    { id: 'e1', name: 'edit_page', arguments: {}, failed: false, result: 'edited a.md (rev 3)' },
  ]);

  const turn = newTurn('tidy');
  applyStep(turn, { kind: 'toolCall', name: 'write_page', arguments: {} }, 0);
  applyStep(turn, { kind: 'toolCall', name: 'read_page', arguments: {} }, 0);
  assert.equal(applyStep(turn, { kind: 'toolResult', name: 'write_page', failed: true, message: changed }, 0), false);
  assert.deepEqual(turn.tools, [
    { name: 'write_page', arguments: {}, failed: true, result: changed },
    { name: 'read_page', arguments: {} },
  ]);
  applyStep(turn, { kind: 'toolResult', name: 'read_page' }, 0);
  assert.deepEqual(turn.tools[1], { name: 'read_page', arguments: {}, failed: false, result: '' });
});

test('steps build the running turn and only done or error end it', async () => {
  const { newTurn, applyStep } = await load('chat/model.ts');
  const turn = newTurn('q');
  const steps = [
    [{ kind: 'toolCall', name: 'search', arguments: { query: 'x' } }, false],
    [{ kind: 'text', text: 'Buy ' }, false],
    [{ kind: 'text', text: '**milk**' }, false],
    [{ kind: 'citation', vault: V, path: 'Plan.md', anchor: 'Goals' }, false],
    [{ kind: 'citation', vault: V, path: 'Plan.md', anchor: 'Goals' }, false],
    [{ kind: 'confirm', id: 'Q1', action: 'move', vault: V, path: 'a.md', to: 'b.md', rewrites: 2 }, false],
    [{ kind: 'unknown' }, false],
    ['not a step', false],
    [{ kind: 'done', usage: { inputTokens: 1, outputTokens: 2 } }, true],
  ];
  for (const [step, ends] of steps) assert.equal(applyStep(turn, step, 1000), ends, JSON.stringify(step));
  assert.equal(turn.text, 'Buy **milk**');
  assert.deepEqual(turn.tools, [{ name: 'search', arguments: { query: 'x' } }]);
  assert.deepEqual(turn.citations, [{ vault: V, path: 'Plan.md', anchor: 'Goals' }]);
  assert.deepEqual(turn.confirms, [
    { id: 'Q1', action: 'move', vault: V, path: 'a.md', to: 'b.md', rewrites: 2, arrived: 1000 },
  ]);
  assert.equal(turn.finished, true);

  const failed = newTurn('q');
  assert.equal(applyStep(failed, { kind: 'error', message: 'turn cap 20 reached' }, 0), true);
  assert.equal(failed.error, 'turn cap 20 reached');
});

test('confirmation questions say what changes and count down to the run limit', async () => {
  const { confirmQuestion, secondsLeft, confirmLimitMs } = await load('chat/model.ts');
  const base = { id: 'Q', vault: V, arrived: 0 };
  const cases = [
    [{ ...base, action: 'delete', path: 'Plan.md' }, 'Delete Plan.md?'],
    [{ ...base, action: 'move', path: 'a.md', to: 'b/a.md' }, 'Move a.md to b/a.md?'],
    [{ ...base, action: 'move', path: 'a.md', to: 'b.md', rewrites: 1 }, 'Move a.md to b.md and update 1 link to it?'],
    [{ ...base, action: 'move', path: 'a.md', to: 'b.md', rewrites: 3 }, 'Move a.md to b.md and update 3 links to it?'],
    [{ ...base, action: 'write', path: '.nimbrel/chat.md' }, 'Change .nimbrel/chat.md?'],
  ];
  for (const [card, text] of cases) assert.equal(confirmQuestion(card), text);
  const card = { ...base, action: 'delete', path: 'x', arrived: 5000 };
  assert.equal(secondsLeft(card, 5000), confirmLimitMs / 1000);
  assert.equal(secondsLeft(card, 5000 + confirmLimitMs - 1500), 2);
  assert.equal(secondsLeft(card, 5000 + confirmLimitMs), 0);
  assert.equal(secondsLeft(card, 5000 + confirmLimitMs * 2), 0);
});

test('a cited section is cut at the next heading of its level, fences ignored', async () => {
  const { sectionOf } = await load('chat/model.ts');
  const page =
    '# Plan\n\nintro\n\n## Goals\n\nBuy milk.\n\n```\n# not a heading\n```\n\n### Detail\n\noat\n\n## Risks\n\nNone.\n';
  assert.equal(sectionOf(page, 'Goals'), '## Goals\n\nBuy milk.\n\n```\n# not a heading\n```\n\n### Detail\n\noat');
  assert.equal(sectionOf(page, '#risks'), '## Risks\n\nNone.');
  assert.equal(sectionOf(page, 'Missing'), page);
  assert.equal(sectionOf(page), page);
});

test('labels, argument lines and page names for filing', async () => {
  const { citationLabel, argumentLine, suggestedPage } = await load('chat/model.ts');
  assert.equal(citationLabel({ vault: V, path: 'Projects/Plan.md', anchor: 'Goals' }), 'Projects/Plan § Goals');
  assert.equal(citationLabel({ vault: V, path: 'notes.txt' }), 'notes.txt');
  assert.equal(
    argumentLine({ path: 'Plan.md', heading: 'Goals', limit: 3 }),
    'path: Plan.md, heading: Goals, limit: 3',
  );
  assert.equal(argumentLine({ text: 'x'.repeat(200) }, 20), `text: ${'x'.repeat(13)}…`);
  assert.equal(suggestedPage('What about: milk/bread?'), 'Assistant/What about milk bread');
  assert.equal(suggestedPage('   '), 'Assistant/Answer');
});
