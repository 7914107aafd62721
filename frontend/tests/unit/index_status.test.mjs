// What the status bar says while a vault's search index is being built: from the index
// events of the program, the logic and the bar itself in a real DOM (jsdom).
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import { load } from './load.mjs';

const { JSDOM } = createRequire(import.meta.url)('jsdom');
// A count as the page writes it, in the locale it runs in.
const n = (count) => count.toLocaleString();

test('the index events say which vaults are being indexed and how far, until their end', async () => {
  const { indexEventApplied, indexingParts } = await load('shell/statusbar.ts');
  const list = [
    { id: 'a', name: 'Notes', mode: 'copy' },
    { id: 'b', name: 'Work\u202Etxt', mode: 'copy' },
  ];
  const apply = (events) => events.reduce(indexEventApplied, new Map());
  const cases = [
    [[], null],
    [[{ vault: 'a', indexing: true, done: 0, of: 2500 }], { text: 'Indexing “Notes”…', count: `0 of ${n(2500)}` }],
    [
      [
        { vault: 'a', indexing: true, done: 0, of: 2500 },
        { vault: 'a', indexing: true, done: 2000, of: 2500 },
      ],
      { text: 'Indexing “Notes”…', count: `${n(2000)} of ${n(2500)}` },
    ],
    // The end, whether the catch-up finished or failed, takes the vault out.
    [
      [
        { vault: 'a', indexing: true, done: 0, of: 2500 },
        { vault: 'a', indexing: false, done: 2000, of: 2500 },
      ],
      null,
    ],
    // A name is shown as the notes show it, its direction controls visible.
    [[{ vault: 'b', indexing: true }], { text: 'Indexing “Work[U+202E]txt”…', count: '' }],
    [[{ vault: 'x', indexing: true, done: 1, of: 3000 }], { text: 'Indexing a vault…', count: `1 of ${n(3000)}` }],
    [
      [
        { vault: 'a', indexing: true, done: 500, of: 2500 },
        { vault: 'b', indexing: true, done: 9000, of: 4000 },
      ],
      { text: 'Indexing 2 vaults…', count: `${n(4500)} of ${n(6500)}` },
    ],
    // What is not an index event of a vault changes nothing.
    [
      [
        { indexing: true, done: 1, of: 3000 },
        { vault: 7, indexing: true },
      ],
      null,
    ],
    [[{ vault: 'a', indexing: true, done: -4, of: 'many' }], { text: 'Indexing “Notes”…', count: '' }],
  ];
  for (const [events, expected] of cases) {
    assert.deepEqual(indexingParts(apply(events), list), expected, JSON.stringify(events));
  }
});

test('the bar says the index being built in a live region and is empty again at the end', async () => {
  const dom = new JSDOM('<!doctype html><body></body>');
  Object.assign(globalThis, { window: dom.window, document: dom.window.document, Node: dom.window.Node });
  let send = () => assert.fail('no listener on the channel');
  globalThis.nimbrel = {
    invoke: async () => ({ state: 'synced', conflicts: 0, pending: 0 }),
    listen: (_name, callback) => {
      send = callback;
      return () => {};
    },
  };
  const { buildStatusBar, followSyncEvents, currentVault, vaults } = await load('../tests/unit/statusbar_entry.ts');
  followSyncEvents();
  const bar = document.createElement('footer');
  document.body.appendChild(bar);
  buildStatusBar(bar);
  vaults.set([{ id: 'v', name: 'Notes', mode: 'copy', role: 'owner', server: 's' }]);
  currentVault.set('v');
  const region = bar.querySelector('.status-index');
  assert.equal(region.getAttribute('role'), 'status');
  assert.equal(region.childNodes.length, 0, 'empty while nothing is indexed');

  send({ type: 'index', vault: 'v', indexing: true, done: 0, of: 3000 });
  assert.equal(region.querySelector('.status-index-text').textContent, 'Indexing “Notes”…');
  const count = region.querySelector('.status-index-count');
  assert.equal(count.textContent, `0 of ${n(3000)}`);
  // The count moves at every batch: seen, not read out each time.
  assert.equal(count.getAttribute('aria-hidden'), 'true');
  const text = region.querySelector('.status-index-text');
  send({ type: 'index', vault: 'v', indexing: true, done: 2000, of: 3000 });
  assert.equal(count.textContent, `${n(2000)} of ${n(3000)}`);
  assert.equal(region.querySelector('.status-index-text'), text, 'the text node kept between batches');

  send({ type: 'index', vault: 'v', indexing: false, done: 2000, of: 3000 });
  assert.equal(region.childNodes.length, 0, 'gone at the end');
  delete globalThis.nimbrel;
});
