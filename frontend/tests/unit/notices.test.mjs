// The notices and the status bar at the window's foot in a real DOM (jsdom, from Debian's
// node-jsdom). On a mocked clock a notice shown again while it is up fades once, after its last
// showing, and nothing its timers run throws (a throw there is a page error in the window).
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { mock, test } from 'node:test';
import { load } from './load.mjs';

const { JSDOM } = createRequire(import.meta.url)('jsdom');

test('a notice shown again fades after its last showing; an error stays until dismissed', async (t) => {
  const dom = new JSDOM('<!doctype html><body></body>');
  Object.assign(globalThis, { window: dom.window, document: dom.window.document, Node: dom.window.Node });
  const { noticeHost, notify, showError, dismissNewestError } = await load('shell/notices.ts');
  document.body.appendChild(noticeHost());
  mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  t.after(() => mock.timers.reset());
  // In small steps: a timer that a timer sets runs within the same advance.
  const advance = (ms) => {
    for (let left = ms; left > 0; left -= 100) mock.timers.tick(Math.min(100, left));
  };
  const shown = (role) => [...document.querySelectorAll(`.toast[role=${role}]`)].map((el) => el.textContent);

  notify('Saved');
  advance(3000);
  notify('Saved');
  assert.deepEqual(shown('status'), ['Saved'], 'one notice for the same text');
  advance(4000); // 7 s after the first showing, 4 s after the second
  assert.deepEqual(shown('status'), ['Saved'], 'kept for its time from the second showing');
  advance(1500);
  assert.deepEqual(shown('status'), [], 'faded after its last showing');

  // Shown again once it faded: a new notice, which fades again.
  notify('Saved');
  advance(6000);
  assert.deepEqual(shown('status'), []);

  showError(new Error('The disk is full'));
  showError(new Error('The disk is full'));
  advance(60_000);
  assert.equal(shown('alert').length, 1);
  assert.match(shown('alert')[0], /^The disk is full/);
  assert.equal(dismissNewestError(), true);
  assert.deepEqual(shown('alert'), []);
});

// The engine drops a click whose press landed on a node replaced before the release, and a
// sync event paints the bar: an event that changes nothing must leave its nodes in place.
test('a sync event that changes nothing leaves the status bar as it stands', async () => {
  const dom = new JSDOM('<!doctype html><body></body>');
  Object.assign(globalThis, { window: dom.window, document: dom.window.document, Node: dom.window.Node });
  const answers = { sync_pause: { state: 'synced', conflicts: 0, pending: 0 } };
  globalThis.nimbrel = { invoke: async (name) => answers[name] ?? {}, listen: () => () => {} };
  const { buildStatusBar, setPaused, syncStatus, currentVault, vaults } = await load(
    '../tests/unit/statusbar_entry.ts',
  );
  const bar = document.createElement('footer');
  document.body.appendChild(bar);
  buildStatusBar(bar);
  vaults.set([{ id: 'v', name: 'Notes', mode: 'copy', role: 'owner', server: 's' }]);
  currentVault.set('v');
  const nodes = () => [...bar.querySelectorAll('*')].flatMap((el) => [el, ...el.childNodes]);
  const status = (o = {}) => ({ state: 'synced', conflicts: 0, pending: 0, ...o });

  syncStatus.set(status());
  const before = nodes();
  syncStatus.set(status());
  assert.deepEqual(nodes(), before, 'the same state again');
  assert.equal(bar.querySelector('.status-sync').textContent, 'Synced');

  syncStatus.set(status({ state: 'conflict', conflicts: 1 }));
  const link = bar.querySelector('.status-link');
  assert.equal(link.textContent, '1 conflict');
  syncStatus.set(status({ state: 'conflict', conflicts: 1 }));
  assert.equal(bar.querySelector('.status-link'), link, 'the conflicts link kept');

  // What does change is still written.
  await setPaused(true);
  assert.equal(bar.querySelector('.status-sync').textContent, 'Paused');
  assert.match(bar.textContent, /Resume$/);
  const paused = nodes();
  syncStatus.set(status());
  assert.deepEqual(nodes(), paused, 'a paused copy keeps its bar through an event');
  delete globalThis.nimbrel;
});
