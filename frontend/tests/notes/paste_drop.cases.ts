import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dropRoute, pasteRoute, splitBySize } from '../../src/notes/attachments';

const files = 'file:///home/me/report.pdf\r\n';

test("a paste goes to the engine's files, the shell's clipboard or the engine's own text paste", () => {
  const cases: [what: string, types: string[], files: number, uriList: string, route: string][] = [
    ['a picture the engine could read', ['Files'], 1, '', 'files'],
    ['a picture the engine handed as nothing', [], 0, '', 'shell'],
    ['a picture type without a file', ['image/png'], 0, '', 'shell'],
    ['files copied in a file manager', ['text/uri-list', 'text/plain'], 0, files, 'shell'],
    ['a comment and a file', ['text/uri-list'], 0, '# copied\nfile://localhost/tmp/a.png\n', 'shell'],
    ['plain text', ['text/plain'], 0, '', 'engine'],
    ["a web page's selection", ['text/html', 'text/plain'], 0, '', 'engine'],
    ['links to the web', ['text/uri-list'], 0, 'https://example.com/a\n', 'engine'],
  ];
  for (const [what, types, count, uriList, route] of cases) {
    assert.equal(pasteRoute({ types, files: count, uriList }), route, what);
  }
});

test("a drop of another program's files never reaches the page as text", () => {
  const cases: [what: string, types: string[], files: number, uriList: string, route: string][] = [
    ['files from a file manager', ['text/uri-list', 'text/plain'], 0, files, 'intake'],
    ['files whose list the engine withholds', ['text/uri-list', 'text/html'], 0, '', 'intake'],
    ['files the engine also hands as files', ['Files', 'text/uri-list'], 1, files, 'intake'],
    ['files announced without a list', ['Files'], 0, '', 'intake'],
    ['a file only the engine holds', ['Files'], 1, '', 'files'],
    ['text moved inside the page', ['text/plain'], 0, '', 'engine'],
    ['a link from a web page', ['text/uri-list', 'text/plain'], 0, 'https://example.com/\n', 'engine'],
  ];
  for (const [what, types, count, uriList, route] of cases) {
    assert.equal(dropRoute({ types, files: count, uriList }), route, what);
  }
});

test('files over the limit are set aside by their stated size', () => {
  const limit = 1024;
  const [small, exact, large] = [
    { name: 'a', size: 10 },
    { name: 'b', size: 1024 },
    { name: 'c', size: 1025 },
  ];
  assert.deepEqual(splitBySize([small, large, exact], limit), { kept: [small, exact], tooLarge: [large] });
});
