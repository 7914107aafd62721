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
