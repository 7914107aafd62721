import { test } from 'node:test';
import assert from 'node:assert/strict';
import { extractLinks, LinkResolver } from '../../src/links';
import { wikiCompletions } from '../../src/notes/completion';
import { pageLink } from '../../src/notes/page_link';

// Pages whose names a wiki link can and cannot hold, beside others they could be taken for.
const pages = [
  'Q&A.md',
  'Q&A #3.md',
  'Notes/Q&A #3.md',
  'Block ^ref.md',
  'Set [draft].md',
  'Either | or.md',
  'Plan (v2) #1.md',
  'Café #1.md',
  'Deep/Er/Mid #x/Leaf.md',
  'Meeting 10.30.md',
  'Projects/Plan.md',
  'Archive/Plan.md',
  'Notes/Here.md',
  'report #2.pdf',
  'holiday\u202Egnp #1.exe',
];

// What a page reading `text` links to, as the backlinks and the rename's rewrite read it.
function reached(text: string, from: string, resolver: LinkResolver): string | null {
  const links = extractLinks(text);
  assert.equal(links.length, 1, text);
  return resolver.resolve(links[0]!, from);
}

test('every link the window writes reaches the page it was written for', () => {
  const resolver = new LinkResolver(pages);
  for (const from of ['Notes/Here.md', 'Deep/Er/x.md', 'Top.md']) {
    for (const path of pages) {
      const completed = wikiCompletions('', pages, resolver, 100, from).find((c) => c.path === path)!;
      const written = completed.markdown ?? `[[${completed.insert}]]`;
      assert.equal(reached(written, from, resolver), path, `completion in ${from}: ${written}`);
      // A copied link goes anywhere: it names the page from the top of the vault.
      const copied = pageLink(path, resolver, null);
      assert.equal(reached(copied, from, resolver), path, `copied into ${from}: ${copied}`);
    }
  }
});

test('a wiki link while the name can stand in one, else a Markdown link to the path', () => {
  const resolver = new LinkResolver(pages);
  const cases: [string, string | null, string][] = [
    ['Q&A.md', 'Top.md', '[[Q&A]]'],
    ['Meeting 10.30.md', 'Top.md', '[[Meeting 10.30]]'],
    ['Projects/Plan.md', 'Top.md', '[[Projects/Plan]]'],
    ['Q&A.md', null, '[[Q&A]]'],
    ['Projects/Plan.md', null, '[[Projects/Plan]]'],
    ['Q&A #3.md', 'Top.md', '[Q&A #3](Q&A%20%233.md)'],
    ['Notes/Q&A #3.md', 'Notes/Here.md', '[Q&A #3](Q&A%20%233.md)'],
    ['Q&A #3.md', 'Notes/Here.md', '[Q&A #3](../Q&A%20%233.md)'],
    ['Set [draft].md', 'Top.md', '[Set draft](Set%20%5Bdraft%5D.md)'],
    ['Plan (v2) #1.md', 'Top.md', '[Plan (v2) #1](Plan%20%28v2%29%20%231.md)'],
    ['Café #1.md', 'Top.md', '[Café #1](Café%20%231.md)'],
    ['Q&A #3.md', null, '[Q&A #3](/Q&A%20%233.md)'],
    ['holiday\u202Egnp #1.exe', null, '[holiday\u202Egnp #1.exe](/holiday%E2%80%AEgnp%20%231.exe)'],
  ];
  for (const [path, from, want] of cases) assert.equal(pageLink(path, resolver, from), want, path);
});
