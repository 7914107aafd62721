// The one reader of fenced code, held to the renderer the window shows pages with: the lines
// it takes as fenced are the lines markdown-it puts in a fence block.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import MarkdownIt from 'markdown-it';
import { load } from './load.mjs';

const md = new MarkdownIt();

function renderedFenced(text) {
  const fenced = new Set();
  for (const t of md.parse(text, {})) {
    if (t.type !== 'fence' || !t.map) continue;
    for (let i = t.map[0]; i < t.map[1]; i++) fenced.add(i);
  }
  return [...fenced].sort((a, b) => a - b);
}

test('fenced lines are those the renderer fences', async () => {
  const { fenceReader } = await load('fences.ts');
  const cases = [
    ['backticks', 'a\n```\n[[x]]\n```\nb'],
    ['tildes, info string', '~~~ js\ncode\n~~~\nafter'],
    ['a longer closing fence closes', '```\ncode\n`````\nafter'],
    ['a shorter run does not close', '````\ncode\n```\nstill code\n````\nafter'],
    ['the other character does not close', '```\n~~~\nstill code\n```\nafter'],
    ['tildes hold backticks', '~~~\n```\nstill code\n~~~\nafter'],
    ['indented up to three spaces', '   ```\ncode\n   ```\nafter'],
    ['four spaces are no fence', 'para\n\n    ```\n    code\n\nafter'],
    ['a closing fence indented four spaces is code', '```\n    ```\nstill code\n```\nafter'],
    ['a run with words after it does not close', '```\n``` js\nstill code\n```\nafter'],
    ['backtick info holding a backtick is no fence', '``` a`b\ntext\n```\nafter'],
    ['tilde info may hold backticks', '~~~ a`b\ncode\n~~~\nafter'],
    ['blanks after the closing fence', '```\ncode\n```   \nafter'],
    ['unclosed runs to the end', 'a\n```\ncode\n\n# not a heading'],
    ['two in a row', '```\na\n```\n~~~\nb\n~~~'],
    ['carriage returns', 'a\r\n```\r\ncode\r\n```\r\nb'],
    ['a fence interrupts a paragraph', 'para\n```\ncode\n```'],
  ];
  for (const [name, text] of cases) {
    const read = fenceReader();
    const ours = text.split('\n').flatMap((line, i) => (read(line) ? [i] : []));
    assert.deepEqual(ours, renderedFenced(text), name);
  }
});

test('what a fence holds is no link, heading or task', async () => {
  const { extractLinks } = await load('links.ts');
  const { headings } = await load('notes/outline.ts');
  const { taskLines } = await load('notes/tasks.ts');
  const { sectionOf } = await load('chat/model.ts');
  // A backtick run with words after it leaves the fence open, so [[Inside]], the heading and
  // the task are all code; the page goes on after the real closing fence.
  const text =
    '# Top\n```\n``` js\n[[Inside]]\n# Code\n- [ ] not a task\n```\n[[Outside]]\n- [ ] a task\n## Next\nbody';
  assert.deepEqual(
    extractLinks(text).map((l) => l.target),
    ['Outside'],
  );
  assert.deepEqual(
    headings(text).map((x) => x.text),
    ['Top', 'Next'],
  );
  assert.deepEqual(
    taskLines(text).map((t) => t.line),
    [9],
  );
  // The section under "Top" runs past the fenced "# Code" to the next heading.
  assert.equal(
    sectionOf('~~~\n```\n~~~\n# Top\n~~~\n```\n# Code\n~~~\nmore\n# Next', 'Top'),
    '# Top\n~~~\n```\n# Code\n~~~\nmore',
  );
});
