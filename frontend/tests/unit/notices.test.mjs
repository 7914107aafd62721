// The notices at the window's foot in a real DOM (jsdom, from Debian's node-jsdom), on a mocked
// clock: a notice shown again while it is up fades once, after its last showing, and nothing
// its timers run throws (a throw there is a page error in the window).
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
