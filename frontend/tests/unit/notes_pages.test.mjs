import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { test } from 'node:test';
import { load } from './load.mjs';

test('the content hash is SHA-256 in lower-case hex, as the store writes it', async () => {
  const { sha256Hex } = await load('notes/page_io.ts');
  // The published vectors, and node's own hash for text outside ASCII.
  assert.equal(await sha256Hex('abc'), 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
  assert.equal(await sha256Hex(''), 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
  const text = '# Zoë\n\u{1F600} ünïcode\r\n';
  assert.equal(await sha256Hex(text), createHash('sha256').update(text, 'utf8').digest('hex'));
});

test("a file's bytes go to base64 as node writes them, past the slice the stack allows", async () => {
  const { toBase64 } = await load('notes/attachments.ts');
  for (const n of [0, 1, 2, 3, 0x8000, 0x8001, 3 * 0x8000 + 7]) {
    const bytes = new Uint8Array(randomBytes(n));
    assert.equal(toBase64(bytes), Buffer.from(bytes).toString('base64'), `${n} bytes`);
  }
});

test('files named in a page: links in a row, pictures on lines of their own', async () => {
  const { namingText } = await load('notes/attachments.ts');
  const file = { text: '[[a.pdf]]', image: false };
  const pic = { text: '![[b.png]]', image: true };
  // The page "one\ntwo" (lines 0-3 and 4-7); [links, pos, line, want].
  for (const [links, pos, line, want] of [
    [[file, file], 1, [0, 3], '[[a.pdf]] [[a.pdf]]'],
    [[file], 7, [4, 7], '[[a.pdf]]'],
    [[pic], 4, [4, 7], '![[b.png]]\n'],
    [[pic, file], 5, [4, 7], '\n![[b.png]]\n[[a.pdf]]\n'],
    [[pic], 3, [0, 3], '\n![[b.png]]'],
    [[pic], 7, [4, 7], '\n![[b.png]]\n'],
  ]) {
    assert.equal(namingText(links, pos, { from: line[0], to: line[1] }, 7), want, `${links.length} at ${pos}`);
  }
});

test('a drop names its files at the end of its line, after fenced code, apart from what is there', async () => {
  const { dropPlace, namingText } = await load('notes/attachments.ts');
  const page = [
    'a task line to drop on', // 0-22
    '```', // 23-26
    'code block line two', // 27-46
    '```', // 47-50
    'see [[memo.pdf]]', // 51-67
    '~~~', // 68-71
    'left open', // 72-81
  ].join('\n');
  const link = { text: '[[table.csv]]', image: false };
  const at = (text) => page.indexOf(text);
  // [where the drop lets go, what the page reads after it].
  const cases = [
    [at('drop'), 'a task line to drop on [[table.csv]]\n```'],
    [0, 'a task line to drop on [[table.csv]]\n```'],
    [at('line two') + 2, 'code block line two\n```\n[[table.csv]]\nsee'],
    [at('```'), '```\ncode block line two\n```\n[[table.csv]]\nsee'],
    [at('memo') + 2, 'see [[memo.pdf]] [[table.csv]]\n~~~'],
    [page.length - 3, 'left open\n[[table.csv]]'],
  ];
  for (const [pos, want] of cases) {
    const place = dropPlace(page, pos);
    const from = page.lastIndexOf('\n', place.at - 1) + 1;
    const to = page.indexOf('\n', place.at);
    const line = { from, to: to < 0 ? page.length : to, text: page.slice(from, to < 0 ? page.length : to) };
    const text = namingText([link], place.at, line, page.length, place.ownLine);
    const after = page.slice(0, place.at) + text + page.slice(place.at);
    assert.ok(after.includes(want), `drop at ${pos}: ${JSON.stringify(after)}`);
  }
  // An empty line takes the link as it is.
  assert.deepEqual(dropPlace('one\n\ntwo', 4), { at: 4, ownLine: false });
  assert.equal(namingText([link], 4, { from: 4, to: 4, text: '' }, 8), '[[table.csv]]');
});

test('a paste or drop goes where its files can be read', async () => {
  const { pasteRoute, dropRoute } = await load('notes/attachments.ts');
  const manager = ['x-special/gnome-copied-files', 'text/uri-list', 'text/plain'];
  // [types, files the engine hands, the uri-list it hands, paste, drop]
  for (const [types, files, uriList, paste, drop] of [
    [['Files'], 1, '', 'files', 'files'],
    [['image/png'], 0, '', 'shell', 'engine'],
    [manager, 0, '', 'shell', 'intake'], // a file manager's copy, its list kept from the page
    [['text/uri-list'], 0, 'file:///home/u/a.pdf\r\n', 'shell', 'intake'],
    [['text/uri-list', 'text/plain'], 0, 'https://example.com/\r\n', 'engine', 'engine'],
    [['text/plain'], 0, '', 'engine', 'engine'],
    [['Files'], 0, '', 'shell', 'intake'],
  ]) {
    const handed = { types, files, uriList };
    assert.equal(pasteRoute(handed), paste, `paste of ${types} ${uriList}`);
    assert.equal(dropRoute(handed), drop, `drop of ${types} ${uriList}`);
  }
});

test('the question before listed files are attached names each where it is and as it reads', async () => {
  const { attachQuestion } = await load('notes/attachments.ts');
  const at = (folder, ...names) => names.map((name) => ({ name, folder }));
  assert.equal(
    attachQuestion(at('~/Pictures', 'a.png', 'b.pdf')),
    'Attach 2 files beside this page: ~/Pictures/a.png, ~/Pictures/b.pdf?',
  );
  // Where it comes from shows before it is stored and synced to every member.
  assert.equal(attachQuestion(at('/etc', 'passwd')), 'Attach 1 file beside this page: /etc/passwd?');
  assert.equal(attachQuestion(at('~/.ssh', 'id_ed25519')), 'Attach 1 file beside this page: ~/.ssh/id_ed25519?');
  assert.equal(attachQuestion(at('/', 'swapfile')), 'Attach 1 file beside this page: /swapfile?');
  assert.equal(attachQuestion([{ name: 'shadow' }]), 'Attach 1 file beside this page: shadow?');
  // A long folder keeps both its ends: the root it is under and the folder itself.
  const deep = '/home/someone/' + 'nested/'.repeat(10) + '.ssh';
  assert.equal(
    attachQuestion(at(deep, 'key')),
    'Attach 1 file beside this page: /home/someone/nested…/nested/nested/.ssh/key?',
  );
  // A name cannot pass for another, break the line or push the rest of the list out of sight.
  assert.equal(
    attachQuestion(at('~/in\u202Ebox', 'report\u202Etxt.exe', 'two\nlines')),
    'Attach 2 files beside this page: ~/in[U+202E]box/report[U+202E]txt.exe, ~/in[U+202E]box/two\ufffdlines?',
  );
  const long = attachQuestion(at('~', 'x'.repeat(500), ...Array.from({ length: 14 }, (_, i) => `f${i}`)));
  assert.match(long, /^Attach 15 files beside this page: ~\/x{59}…, ~\/f0, .*, ~\/f8 and 5 more\?$/);
});

test('a picture is read once, and again when its file came, changed or went', async () => {
  const { EmbeddedImages } = await load('notes/images.ts');
  const files = new Map([['a.png', 'AAAA']]);
  const reads = [];
  const images = new EmbeddedImages(async (vault, path) => {
    reads.push(`${vault}:${path}`);
    if (!files.has(path)) throw { code: 'not_found' };
    return { mime: path.endsWith('.pdf') ? 'application/pdf' : 'image/png', bytesBase64: files.get(path), entry: {} };
  });
  const entry = (path, hash, isDir = false) => ({ path, hash, isDir });
  assert.equal(await images.data('v', null), null);
  assert.equal(await images.data('v', 'a.png'), 'data:image/png;base64,AAAA');
  await images.data('v', 'a.png');
  assert.equal(await images.data('w', 'a.png'), 'data:image/png;base64,AAAA');
  assert.equal(await images.data('v', 'b.png'), null);
  assert.deepEqual(reads, ['v:a.png', 'w:a.png', 'v:b.png']);
  // The first list: every picture is news. The same list again: none.
  assert.equal(images.changed('v', [entry('a.png', 'h1'), entry('pics', '', true), entry('n.md', 'x')]), true);
  assert.equal(images.changed('v', [entry('a.png', 'h1'), entry('n.md', 'y')]), false);
  await images.data('v', 'a.png');
  await images.data('v', 'b.png');
  assert.equal(reads.length, 5, 'the files that changed are read again, and a picture not found is asked again');
  // b.png comes: its embed finds it now; a.png is read from the cache still.
  files.set('b.png', 'BBBB');
  assert.equal(images.changed('v', [entry('a.png', 'h1'), entry('b.png', 'h2')]), true);
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(await images.data('v', 'b.png'), 'data:image/png;base64,BBBB');
  await images.data('v', 'a.png');
  assert.equal(reads.filter((r) => r === 'v:a.png').length, 2);
  // a.png goes: read again (and found missing).
  files.delete('a.png');
  assert.equal(images.changed('v', [entry('b.png', 'h2')]), true);
  assert.equal(await images.data('v', 'a.png'), null);
  // Not a picture a page can show.
  files.set('r.pdf', 'PDF');
  assert.equal(await images.data('v', 'r.pdf'), null);
  // Another vault's list starts anew.
  images.forgetFiles();
  assert.equal(images.changed('v', [entry('b.png', 'h2')]), true);
});

test('a pasted file takes a name no file has, in any case where the copy ignores case', async () => {
  const { storeFiles } = await load('notes/page_io.ts');
  const written = [];
  globalThis.nimbrel = {
    invoke: async (name, { args }) => (written.push([name, args.path, args.parentRev]), { path: args.path }),
    listen: () => () => {},
  };
  try {
    const picture = () => new File([new Uint8Array([1, 2, 3])], 'photo.png', { type: 'image/png' });
    for (const [foldsCase, want] of [
      [true, 'Notes/photo 2.png'],
      [false, 'Notes/photo.png'],
    ]) {
      written.length = 0;
      const taken = new Set(['Notes/Photo.PNG', 'Notes/Page.md']);
      const links = await storeFiles('v', 'Notes', [picture()], taken, foldsCase);
      assert.deepEqual(written, [['fs_write', want, 0]], `foldsCase ${foldsCase}`);
      assert.equal(links.length, 1);
      assert.ok(taken.has(want));
    }
  } finally {
    delete globalThis.nimbrel;
  }
});
