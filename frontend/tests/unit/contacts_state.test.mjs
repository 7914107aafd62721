import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

const person = (over) => ({ id: over.fn, vault: 'v', book: 'Friends', emails: [], phones: [], path: '', ...over });
const names = (s) => s.found.map((c) => c.fn);

test('the list follows the cards, the book and the text typed, whatever order they come in', async () => {
  const { initialState, contactsArrived, booksArrived, bookChosen, typed, filtered } = await load('contacts/state.ts');
  const cards = [
    person({ fn: 'Zoë Brandt', book: 'Work' }),
    person({ fn: 'Ana Lima' }),
    person({ fn: 'Ada Lovelace', emails: ['ada@example.org'] }),
    { fn: 7 },
    null,
    { vault: 'v' },
  ];
  // Text typed before the cards came: the list they arrive in is already searched.
  let s = contactsArrived(typed(initialState(), 'a'), cards);
  assert.deepEqual(names(s), ['Ada Lovelace', 'Ana Lima', 'Zoë Brandt']);
  s = filtered(typed(s, 'lovelace'));
  assert.deepEqual(names(s), ['Ada Lovelace']);
  s = filtered(typed(s, ''));
  s = bookChosen(s, 'v/Work');
  assert.deepEqual(names(s), ['Zoë Brandt']);
  // The books come and hold the one chosen: the list stands as it is.
  const kept = booksArrived(s, [
    { vault: 'v', id: 'Work', displayName: 'Work' },
    { vault: 'v', id: 'Friends', displayName: 'Friends' },
  ]);
  assert.equal(kept.found, s.found);
  // A book that has gone gives way to every book.
  const gone = booksArrived(s, [{ vault: 'v', id: 'Friends', displayName: 'Friends' }]);
  assert.equal(gone.book, null);
  assert.deepEqual(names(gone), ['Ada Lovelace', 'Ana Lima', 'Zoë Brandt']);
  assert.deepEqual(booksArrived(s, 'not a list').books, []);
});

test('a search reads every card, however far the index was built in the background', async () => {
  const { initialState, contactsArrived, indexUpTo, indexDone, typed, filtered } = await load('contacts/state.ts');
  const cards = Array.from({ length: 2500 }, (_, i) =>
    person({ fn: `Person ${String(i).padStart(4, '0')}`, emails: [`p${i}@example.org`] }),
  );
  let s = contactsArrived(initialState(), cards);
  indexUpTo(s, 1000);
  assert.equal(indexDone(s), false);
  s = filtered(typed(s, 'p2499@'));
  assert.deepEqual(names(s), ['Person 2499']);
  assert.equal(indexDone(s), true);
  // New cards start a new index: no text of the old list answers for them.
  s = filtered(typed(contactsArrived(s, [person({ fn: 'Grace Hopper' })]), 'hopper'));
  assert.deepEqual(names(s), ['Grace Hopper']);
});

test('the card shown, the book new cards go into, and the rows the keys move to', async () => {
  const {
    initialState,
    contactsArrived,
    booksArrived,
    bookChosen,
    selectedCard,
    current,
    targetBook,
    bookForCard,
    rowFor,
    isVcard,
  } = await load('contacts/state.ts');
  const books = [
    { vault: 'v', id: 'Friends', displayName: 'Friends' },
    { vault: 'w', id: 'Work', displayName: 'Work' },
  ];
  let s = booksArrived(
    contactsArrived(initialState(), [
      person({ fn: 'Ana', id: 'a' }),
      person({ fn: 'Ana', id: 'a', vault: 'w', book: 'Work' }),
    ]),
    books,
  );
  // The same id in two vaults is two cards.
  assert.equal(current(selectedCard(s, { vault: 'w', id: 'a' })).book, 'Work');
  assert.equal(current(selectedCard(s, null)), undefined);
  assert.equal(targetBook(s).id, 'Friends');
  assert.equal(targetBook(bookChosen(s, 'w/Work')).id, 'Work');
  assert.equal(targetBook(initialState()), undefined);
  assert.deepEqual(bookForCard(s, person({ fn: 'X', book: 'Old' })), { vault: 'v', id: 'Old', displayName: 'Old' });
  for (const [key, at, want] of [
    ['ArrowDown', 3, 4],
    ['ArrowUp', 0, -1],
    ['Home', 7, 0],
    ['End', 2, 9],
    ['PageDown', 2, null],
    ['a', 2, null],
  ]) {
    assert.equal(rowFor(key, at, 10), want, key);
  }
  const files = [
    ['ada.vcf', ''],
    ['ADA.VCF', ''],
    ['cards', 'text/vcard'],
    ['cards', 'text/x-vcard'],
    ['ada.vcf.txt', 'text/plain'],
    ['photo.png', 'image/png'],
  ];
  assert.deepEqual(
    files.filter(([name, type]) => isVcard({ name, type })).map(([name, type]) => `${name} ${type}`),
    ['ada.vcf ', 'ADA.VCF ', 'cards text/vcard', 'cards text/x-vcard'],
  );
});

test('each change paints only what it touched: the list again only when the book it showed went', async () => {
  const { initialState, step, current } = await load('contacts/state.ts');
  const books = [
    { vault: 'v', id: 'Work', displayName: 'Work' },
    { vault: 'v', id: 'Friends', displayName: 'Friends' },
  ];
  let s = step(initialState(), {
    type: 'contactsArrived',
    rows: [person({ fn: 'Ana Lima' }), person({ fn: 'Zoë Brandt', book: 'Work' })],
  }).state;
  s = step(s, { type: 'bookChosen', book: 'v/Work' }).state;
  assert.deepEqual(step(s, { type: 'booksArrived', rows: books }).paint, ['side', 'card']);
  const gone = step(s, { type: 'booksArrived', rows: books.slice(1) });
  assert.deepEqual(
    [gone.paint, gone.state.book, names(gone.state)],
    [['list', 'side', 'card'], null, ['Ana Lima', 'Zoë Brandt']],
  );

  const ana = s.contacts[0];
  const shown = step(s, { type: 'cardShown', card: ana });
  assert.deepEqual([shown.paint, current(shown.state)?.fn], [['card', 'selection'], 'Ana Lima']);
  assert.deepEqual(step(shown.state, { type: 'cardKept', card: null }).paint, []);
  assert.equal(step(shown.state, { type: 'cardKept', card: null }).state.selected, null);
  assert.equal(step(s, { type: 'bookMade', book: books[1] }).state.book, 'v/Friends');
  // Typing draws nothing until the frame's search.
  const typed = step(s, { type: 'typed', query: 'zoë' });
  assert.deepEqual([typed.paint, names(typed.state)], [[], ['Zoë Brandt']]);
  const found = step(step(s, { type: 'bookChosen', book: null }).state, { type: 'typed', query: 'ana' }).state;
  assert.deepEqual(
    [step(found, { type: 'filtered' }).paint, names(step(found, { type: 'filtered' }).state)],
    [['list'], ['Ana Lima']],
  );
});
