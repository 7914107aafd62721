import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

const person = (over) => ({ id: over.fn, vault: 'v', book: 'Friends', emails: [], phones: [], path: '', ...over });

test('the search finds every word, without case or accents, and numbers without their spacing', async () => {
  const { filterContacts, searchIndex, sortContacts } = await load('contacts/model.ts');
  const list = sortContacts([
    person({ fn: 'José Ortega', emails: ['jose@example.org'], phones: ['+34 600 12 34 56'] }),
    person({ fn: 'Ana Lima', org: 'Lima & Filhos', book: 'Work' }),
    person({ fn: 'Zoë Brandt', categories: ['Climbing'] }),
    person({ fn: 'anaïs Roy', vault: 'w' }),
  ]);
  const index = searchIndex(list);
  const names = (q, book = null) => filterContacts(list, index, q, book).map((c) => c.fn);
  assert.deepEqual(names(''), ['Ana Lima', 'anaïs Roy', 'José Ortega', 'Zoë Brandt']);
  assert.deepEqual(names('jose'), ['José Ortega']);
  assert.deepEqual(names('ANA'), ['Ana Lima', 'anaïs Roy']);
  assert.deepEqual(names('lima filhos'), ['Ana Lima']);
  assert.deepEqual(names('zoe climbing'), ['Zoë Brandt']);
  assert.deepEqual(names('600123456'), ['José Ortega']);
  assert.deepEqual(names('600-12'), ['José Ortega']);
  assert.deepEqual(names('ana', 'v/Friends'), []);
  assert.deepEqual(names('', 'w/Friends'), ['anaïs Roy']);
});

test('the record sends every field, so emptied ones are emptied', async () => {
  const { contactRecord, formOf } = await load('contacts/model.ts');
  const form = formOf(
    person({
      fn: 'Ana',
      org: 'Acme',
      emails: ['a@x.org', 'b@x.org'],
      phones: ['1'],
      categories: ['A', 'B'],
      note: 'hi',
      photoUri: 'Contacts/Friends/ana.png',
    }),
  );
  assert.deepEqual(form, {
    fn: 'Ana',
    org: 'Acme',
    emails: 'a@x.org\nb@x.org',
    phones: '1',
    categories: 'A, B',
    note: 'hi',
    page: '',
    photoUri: 'Contacts/Friends/ana.png',
  });
  assert.deepEqual(
    contactRecord({ ...form, emails: ' a@x.org \n\n', phones: '', org: ' ', categories: 'A,, C ' }, 'Friends'),
    {
      book: 'Friends',
      fn: 'Ana',
      emails: ['a@x.org'],
      phones: [],
      categories: ['A', 'C'],
      note: 'hi',
      photoUri: 'Contacts/Friends/ana.png',
    },
  );
});

test('only image data URLs are shown as photos', async () => {
  const { showablePhoto, importReport, initials } = await load('contacts/model.ts');
  assert.equal(showablePhoto('data:image/png;base64,iVBORw0KGgo='), 'data:image/png;base64,iVBORw0KGgo=');
  assert.equal(showablePhoto('data:image/jpeg;base64,/9j/4A\nAQ='), 'data:image/jpeg;base64,/9j/4AAQ=');
  for (const bad of [
    'https://example.org/a.png',
    'data:image/svg+xml;base64,PHN2Zz4=',
    'data:text/html;base64,PGI+',
    'javascript:alert(1)',
    'data:image/png,<svg>',
    undefined,
  ]) {
    assert.equal(showablePhoto(bad), null, String(bad));
  }
  assert.equal(importReport({ imported: 2, skipped: 0, unreadable: 0 }), '2 contacts imported.');
  assert.equal(
    importReport({ imported: 1, skipped: 3, unreadable: 1 }),
    '1 contact imported, 3 skipped (already in the book), 1 unreadable.',
  );
  // A server-held vault's report is the server's own: a count it leaves out is none.
  assert.equal(importReport({ imported: 4 }), '4 contacts imported.');
  assert.equal(importReport({}), '0 contacts imported.');
  assert.equal(initials('Ana de Lima'), 'AL');
  assert.equal(initials('  '), '?');
});

test("the list is in the collator's order, the plain names sorted by key among the others", async () => {
  const { sortContacts } = await load('contacts/model.ts');
  const names = [
    'ada 10',
    'Ada 9',
    'ada',
    'Ada',
    'Ada Lovelace 2',
    'Ada  Lovelace',
    'Adalovelace',
    'Álvaro',
    'alvaro',
    'Zoë',
    'Zoe',
    'zoe',
    "O'Brien",
    'OBrien',
    'O Brien',
    'Jean-Luc',
    'Jean Luc',
    'Jeanluc',
    '1 Person',
    '10 Person',
    'Émile',
    'emile',
    'Ørsted',
    'Ossian',
    'Chloé',
    'chloe',
    'CHLOE',
    '',
    ' ',
    'Łukasz',
    'Lukas',
  ];
  const collator = new Intl.Collator();
  for (let round = 0; round < 5; round++) {
    const shuffled = names
      .map((n, i) => ({ n, r: (i * 7919 + round * 104729) % 31 }))
      .sort((a, b) => a.r - b.r)
      .map(({ n }) => person({ fn: n }));
    assert.deepEqual(
      sortContacts(shuffled).map((c) => c.fn),
      [...names].sort(collator.compare),
    );
  }
});

test('an e-mail link carries the address alone: what a card adds after it is encoded, not a header', async () => {
  const { mailtoLink } = await load('contacts/model.ts');
  // The first three are the examples of RFC 6068, section 6.
  const cases = [
    ['"not@me"@example.org', 'mailto:%22not%40me%22@example.org'],
    ['"\\\\\\"it\'s\\ ugly\\\\\\""@example.org', "mailto:%22%5C%5C%5C%22it's%5C%20ugly%5C%5C%5C%22%22@example.org"],
    ['user@納豆.example.org', 'mailto:user@%E7%B4%8D%E8%B1%86.example.org'],
    ['x@example.org?attach=/etc/passwd', 'mailto:x@example.org%3Fattach%3D%2Fetc%2Fpasswd'],
    ['x@example.org&cc=boss@example.org', 'mailto:x%40example.org%26cc%3Dboss@example.org'],
    ['no-at-sign?body=hi', 'mailto:no-at-sign%3Fbody%3Dhi'],
  ];
  for (const [address, link] of cases) {
    assert.equal(mailtoLink(address), link, address);
    const url = new URL(mailtoLink(address));
    assert.equal(url.search, '', address);
    assert.equal(url.hash, '', address);
  }
});

test('a card file folded inside a character reads with the character whole', async () => {
  const { cardFileText } = await load('contacts/model.ts');
  const bytes = (parts) => new Uint8Array(parts.flatMap((p) => (typeof p === 'string' ? [...Buffer.from(p)] : p)));
  // "н" (D0 BD) and "𝄞" (F0 9D 84 9E) folded after their first byte; a fold between characters stays.
  const file = bytes([
    'NOTE:из Каза',
    [0xd0],
    '\r\n ',
    [0xbd],
    'и ',
    [0xf0],
    '\n\t',
    [0x9d, 0x84, 0x9e],
    '\r\n long\r\n',
  ]);
  assert.equal(cardFileText(file), 'NOTE:из Казани 𝄞\r\n long\r\n');
  assert.equal(cardFileText(bytes(['A\r\n', [0x80]])), 'A\r\n\ufffd');
});
