// The window's link reader against the pages the rename's rewriter is tested with
// (libs/markdown/tests/link_pages.json, whose links and tags that test holds to cmark's
// reading): the links it and the graph read are the table's, and a page's backlinks stand on
// the lines a rename rewrites.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { load } from './load.mjs';

const pages = JSON.parse(
  readFileSync(new URL('../../../libs/markdown/tests/link_pages.json', import.meta.url), 'utf8'),
);
const files = ['Home.md', 'Plans.md', 'Notes/Today.md', 'Other.md', 'Projects/Caf\u00e9 Menu.md'];
const moved = ['Plans.md', 'Notes/Today.md', 'Projects/Caf\u00e9 Menu.md'];

test('the links read are those the rename rewrites', async () => {
  const { extractLinks } = await load('links.ts');
  const { BacklinkIndex } = await load('notes/backlinks.ts');
  for (const page of pages) {
    const read = extractLinks(page.before).map((l) => `${l.kind}:${l.target}`);
    assert.deepEqual(read, page.links, page.case);

    const index = new BacklinkIndex();
    index.setFiles(files);
    index.setPage('Home.md', page.before);
    const linked = new Set(moved.flatMap((path) => index.backlinks(path).map((b) => b.line)));
    const before = page.before.split('\n');
    const after = page.after.split('\n');
    const rewritten = new Set(before.flatMap((line, i) => (line === after[i] ? [] : [i + 1])));
    assert.deepEqual([...linked].sort(), [...rewritten].sort(), page.case);
  }
});

test('the graph reads the same links, and the tags the index reads', async () => {
  const { linkTargets, pageTags } = await load('graph/model.ts');
  for (const page of pages) {
    assert.deepEqual(
      linkTargets(page.before),
      page.links.map((l) => l.slice(l.indexOf(':') + 1)),
      page.case,
    );
    if (page.tags) assert.deepEqual(pageTags(page.before), page.tags, page.case);
  }
});

test('a name reaches its page whether written composed or decomposed', async () => {
  const { LinkResolver } = await load('links.ts');
  const composed = 'Cr\u00e8me br\u00fbl\u00e9e';
  const decomposed = 'Cre\u0300me bru\u0302le\u0301e';
  const resolver = new LinkResolver([`${composed}.md`, `Desserts/Caf\u00e9.md`, 'x/y.md']);
  for (const [form, name] of [
    ['NFC', composed],
    ['NFD', decomposed],
  ]) {
    const cases = [
      [name, `${composed}.md`],
      [` ${name}.md `, `${composed}.md`],
      [name.toUpperCase(), `${composed}.md`],
      ['Desserts/Cafe\u0301', 'Desserts/Caf\u00e9.md'],
      ['Cafe\u0301', 'Desserts/Caf\u00e9.md'],
    ];
    for (const [target, path] of cases) assert.equal(resolver.resolveWiki(target), path, `${form} ${target}`);
    assert.equal(resolver.resolveMarkdown(`${name}.md`, 'x/y.md'), `${composed}.md`, form);
    assert.equal(resolver.resolveMarkdown(`../${name}.md`, 'x/y.md'), `${composed}.md`, form);
  }
});

test('character references in a destination read as the names HTML gives them', async () => {
  const { extractLinks } = await load('links.ts');
  // The table of names from outside: Python's copy of the HTML standard's list (the rewriter's
  // test holds the same names to cmark's reading).
  const names = JSON.parse(
    execFileSync('python3', [
      '-c',
      'import html.entities as e, json; print(json.dumps({k[:-1]: v for k, v in e.html5.items() if k.endswith(";")}))',
    ]).toString(),
  );
  assert.ok(Object.keys(names).length > 2000);
  for (const [name, text] of Object.entries(names)) {
    const [link] = extractLinks(`[x](<./a&${name};b>)`);
    assert.equal(link?.target, `./a${text}b`.split('#')[0], name);
  }
  const read = (d) => extractLinks(`[x](${d})`)[0]?.target ?? null;
  for (const [written, target] of [
    ['&#0;x', '\ufffdx'],
    ['&#xD800;x', '\ufffdx'],
    ['&#x10FFFF;x', '\u{10ffff}x'],
    ['&#x110000;x', '\ufffdx'],
    ['&#12345678;x', '&'],
    ['&#65', '&'],
    ['&Amp;x', '&Amp;x'],
    ['&amp;amp;x', '&amp;x'],
    ['\\&amp;x', '&amp;x'],
    ['a&num;b', 'a'],
    ['Caf&eacute;%20Menu.md#top', 'Caf\u00e9 Menu.md'],
  ])
    assert.equal(read(written), target, written);
});
