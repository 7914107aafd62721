import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

test('the filter redraws the graph; a graph read keeps the folder only while it holds pages, else redraws without it', async () => {
  const { initialState, firstFilter, step } = await load('graph/state.ts');
  const s = initialState({ ...firstFilter, folder: 'Work' });
  for (const action of [
    { type: 'folder', folder: 'Home' },
    { type: 'tag', tag: 'x' },
    { type: 'flat', flat: true },
  ])
    assert.deepEqual(step(s, action).paint, ['graph'], action.type);
  assert.deepEqual(step(s, { type: 'flat', flat: true }).state.filter, { folder: 'Work', tag: '', flat: true });
  const cases = [
    // [folders of the pages read, the folder kept, what is painted]
    [['Work'], 'Work', ['toolbar']],
    [['Work/Old'], 'Work', ['toolbar']],
    [['Workshop'], '', ['toolbar', 'graph']],
  ];
  for (const [folders, want, paint] of cases) {
    const read = step(s, { type: 'read', folders, tags: [] });
    assert.deepEqual([read.paint, read.state.filter.folder], [paint, want], folders.join());
  }
});
