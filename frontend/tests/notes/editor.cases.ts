import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EditorState } from '@codemirror/state';
import { imageField } from '../../src/notes/editor';

// Where the image blocks sit, and for which target.
function blocks(state: EditorState, field: ReturnType<typeof imageField>): string[] {
  const out: string[] = [];
  const iter = state.field(field).iter();
  for (; iter.value; iter.next()) out.push(`${iter.from}:${(iter.value.spec.widget as { target: string }).target}`);
  return out;
}

test('image blocks follow edits as a fresh reading of the page places them', async (t) => {
  const start = '# Page\n![a](a.png)\ntext\n![[b.jpg]]\nend';
  const edits: [name: string, change: { from: number; to?: number; insert?: string }][] = [
    ['typing before an image', { from: 2, insert: 'x' }],
    ['a new image line', { from: start.indexOf('text'), insert: '![c](c.gif)\n' }],
    ['an image line deleted', { from: start.indexOf('![a]'), to: start.indexOf('text') }],
    ['a line made an image', { from: start.indexOf('text'), to: start.indexOf('text') + 4, insert: '![d](d.webp)' }],
    ['an image broken', { from: start.indexOf('![[b'), to: start.indexOf('![[b') + 1 }],
    ['a new line after an image', { from: start.indexOf('\ntext'), insert: '\n' }],
    ['lines joined', { from: start.indexOf('\ntext'), to: start.indexOf('\ntext') + 1 }],
    ['everything replaced', { from: 0, to: start.length, insert: '![e](e.png)\n![f](f.png)' }],
  ];
  const field = imageField({ loadImage: async () => null });
  for (const [name, change] of edits) {
    await t.test(name, () => {
      const before = EditorState.create({ doc: start, extensions: [field] });
      const after = before.update({ changes: change }).state;
      const fresh = EditorState.create({ doc: after.doc.toString(), extensions: [field] });
      assert.deepEqual(blocks(after, field), blocks(fresh, field));
    });
  }
});

test('direction controls draw as tokens anywhere on a line, every hidden mark inside a link', async () => {
  const { lineMarkRanges } = await import('../../src/notes/editor');
  const { textMarks } = await import('../../src/notes/marks');
  const cases: [string, [number, string][]][] = [
    ['plain a\u202Egnp.exe outside a link', [[7, '[U+202E]']]],
    [
      '[[a\u200Bb]] and \u2066x\u2069',
      [
        [3, '[U+200B]'],
        [12, '[U+2066]'],
        [14, '[U+2069]'],
      ],
    ],
    // An invisible mark outside a link reverses nothing: prose keeps it.
    ['zero\u200Bwidth', []],
    ['\u05E9\u05DC\u05D5\u05DD \u200F!', [[5, '[U+200F]']]],
  ];
  for (const [line, want] of cases)
    assert.deepEqual(
      lineMarkRanges(line).map((r) => [r.from, r.mark]),
      want,
      JSON.stringify(line),
    );
  // A heading in the outline shows every mark a name shows; snippets and backlinks the controls.
  assert.deepEqual(
    textMarks('a\u200Bb\u202E', true).map((m) => m.at),
    [1, 3],
  );
  assert.deepEqual(
    textMarks('a\u200Bb\u202E').map((m) => m.at),
    [3],
  );
});
