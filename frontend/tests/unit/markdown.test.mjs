// Outside text rendered as rich text, in a real DOM (jsdom, from Debian's node-jsdom): nothing
// of it may run, style the page or open anything but web and mail links.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import { load } from './load.mjs';

// Debian's node modules are found through NODE_PATH, which ctest sets.
const { JSDOM } = createRequire(import.meta.url)('jsdom');

test('Markdown from outside is shown without anything that runs', async () => {
  const dom = new JSDOM('<!doctype html><body></body>');
  Object.assign(globalThis, { window: dom.window, document: dom.window.document, Node: dom.window.Node });
  const opened = [];
  globalThis.nimbrel = {
    invoke: async (name, payload) => {
      opened.push([name, payload.args.target]);
      return {};
    },
    listen: () => () => {},
  };
  const { renderMarkdown } = await load('markdown.ts');
  const hostile = [
    '# Title',
    '<script>window.ran = 1</script>',
    '<img src=x onerror="window.ran = 2">',
    '<iframe src="https://evil.example"></iframe>',
    '[web](https://example.org/a) [mail](mailto:a@example.org) [js](javascript:window.ran=3)',
    '[file](file:///etc/passwd) [other](nimbrel://open?x) ![pic](https://tracker.example/p.png)',
    '<a href="https://example.org" onclick="window.ran=4">raw</a>',
  ].join('\n\n');
  const host = document.createElement('div');
  host.appendChild(renderMarkdown(hostile));
  document.body.appendChild(host);

  assert.equal(host.querySelector('h1')?.textContent, 'Title');
  assert.equal(host.querySelectorAll('script, iframe, [onerror], [onclick], style').length, 0);
  // Raw HTML stays visible as text.
  assert.match(host.textContent, /<script>window.ran = 1<\/script>/);
  const hrefs = [...host.querySelectorAll('a')].map((a) => a.getAttribute('href'));
  assert.ok(!hrefs.some((h) => /^javascript:/i.test(h ?? '')), `hrefs: ${hrefs}`);

  for (const a of host.querySelectorAll('a'))
    a.dispatchEvent(new dom.window.MouseEvent('click', { bubbles: true, cancelable: true }));
  await new Promise((r) => setTimeout(r, 10));
  const targets = opened.map(([name, target]) => (assert.equal(name, 'open_external'), target));
  assert.ok(targets.includes('https://example.org/a') && targets.includes('mailto:a@example.org'), `${targets}`);
  // Addresses in the text become links too; nothing else reaches the system's opener.
  for (const t of targets) assert.match(t, /^(https:|mailto:)/);
  assert.equal(dom.window.ran, undefined);
});

test('A streamed answer shows as its whole text would, and keeps the blocks already shown', async () => {
  const dom = new JSDOM('<!doctype html><body></body>');
  Object.assign(globalThis, { window: dom.window, document: dom.window.document, Node: dom.window.Node });
  globalThis.nimbrel = { invoke: async () => ({}), listen: () => () => {} };
  const { MarkdownStream, renderMarkdown } = await load('markdown.ts');
  const whole = (text) => {
    const div = document.createElement('div');
    div.appendChild(renderMarkdown(text));
    return div.innerHTML;
  };
  const answers = [
    '# Plan\n\nFirst a paragraph that runs on\nover two lines.\n\n- one\n- two\n\n  still two\n- three\n\n```js\nconst a = 1;\n\nconst b = 2;\n```\n\nSee https://example.org and <b>bold</b>.\n',
    '1. first\n2. second\n\n> quoted\n> on\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nTitle\n=====\n\n---\nend',
    'unclosed fence:\n\n```\ncode\n\nmore code',
  ];
  for (const answer of answers) {
    const host = document.createElement('div');
    const stream = new MarkdownStream(host);
    let firstBlock = null;
    // Every prefix, as a stream may cut the text anywhere.
    for (let n = 1; n <= answer.length; n++) {
      stream.update(answer.slice(0, n));
      assert.equal(host.innerHTML, whole(answer.slice(0, n)), `after ${JSON.stringify(answer.slice(0, n))}`);
      if (n > answer.indexOf('\n\n') + 3 && answer.indexOf('\n\n') > 0) {
        firstBlock ??= host.firstChild;
        assert.equal(host.firstChild, firstBlock, 'the first block was put in again');
      }
    }
  }
});

test('wiki links open pages through the reader, never the system, and stay text elsewhere', async () => {
  const dom = new JSDOM('<!doctype html><body></body>');
  Object.assign(globalThis, { window: dom.window, document: dom.window.document, Node: dom.window.Node });
  const invoked = [];
  globalThis.nimbrel = { invoke: async (name) => (invoked.push(name), {}), listen: () => () => {} };
  const { renderMarkdown } = await load('markdown.ts');
  const source = 'see [[Plan]], [[Trips/Lisbon|the trip]], `[[code]]` and [[<img src=x onerror=alert(1)>]]';
  const pages = [];
  const host = document.createElement('div');
  host.appendChild(renderMarkdown(source, { openPage: (p) => pages.push(p) }));
  const links = [...host.querySelectorAll('a[data-wiki]')];
  assert.deepEqual(
    links.map((a) => [a.dataset.wiki, a.textContent]),
    [
      ['Plan', 'Plan'],
      ['Trips/Lisbon', 'the trip'],
      ['<img src=x onerror=alert(1)>', '<img src=x onerror=alert(1)>'],
    ],
  );
  assert.equal(host.querySelectorAll('img, [onerror]').length, 0);
  assert.equal(host.querySelector('code')?.textContent, '[[code]]');
  for (const a of links) a.dispatchEvent(new dom.window.MouseEvent('click', { bubbles: true, cancelable: true }));
  assert.deepEqual(pages, ['Plan', 'Trips/Lisbon', '<img src=x onerror=alert(1)>']);
  assert.deepEqual(invoked, []);
  // A reader that opens no pages shows the brackets as they were written.
  const plain = document.createElement('div');
  plain.appendChild(renderMarkdown('see [[Plan]]'));
  assert.equal(plain.querySelectorAll('a').length, 0);
  assert.equal(plain.textContent.trim(), 'see [[Plan]]');
});
