import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

const node = (id, folder) => ({ id, title: id, folder, tags: [], degree: 0 });

test('the filter redraws the graph; a graph read keeps the folder only while it holds pages', async () => {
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
    // [folders of the pages read, the folder kept]
    [['Work'], 'Work'],
    [['Work/Old'], 'Work'],
    [['Workshop', ''], ''],
  ];
  for (const [folders, want] of cases) {
    const read = step(s, { type: 'read', graph: { nodes: folders.map((f, i) => node(`p${i}`, f)), links: [] } });
    assert.deepEqual([read.paint, read.state.filter.folder], [['toolbar', 'graph'], want], folders.join());
  }
});
