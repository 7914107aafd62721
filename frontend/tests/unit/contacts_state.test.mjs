import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

const person = (over) => ({ id: over.fn, vault: 'v', book: 'Friends', emails: [], phones: [], path: '', ...over });
const names = (s) => s.found.map((c) => c.fn);

test('the list follows the cards, the book and the text typed, whatever order they come in', async () => {
  const { initialState, contactsArrived, booksArrived, bookChosen, typed, filtered } = await load('contacts/state.ts');
  const cards = [person({ fn: 'Zoë Brandt', book: 'Work' }), person({ fn: 'Ana Lima' }), person({ fn: 'Ada Lovelace', emails: ['ada@example.org'] }), { fn: 7 }, null, { vault: 'v' }];
  // Text typed before the cards came: the list they arrive in is already searched.
  let s = contactsArrived(typed(initialState(), 'a'), cards);
  assert.deepEqual(names(s), ['Ada Lovelace', 'Ana Lima', 'Zoë Brandt']);
  s = filtered(typed(s, 'lovelace'));
  assert.deepEqual(names(s), ['Ada Lovelace']);
  s = filtered(typed(s, ''));
  s = bookChosen(s, 'v/Work');
  assert.deepEqual(names(s), ['Zoë Brandt']);
  // The books come and hold the one chosen: the list stands as it is.
  const kept = booksArrived(s, [{ vault: 'v', id: 'Work', displayName: 'Work' }, { vault: 'v', id: 'Friends', displayName: 'Friends' }]);
  assert.equal(kept.found, s.found);
  // A book that has gone gives way to every book.
  const gone = booksArrived(s, [{ vault: 'v', id: 'Friends', displayName: 'Friends' }]);
  assert.equal(gone.book, null);
  assert.deepEqual(names(gone), ['Ada Lovelace', 'Ana Lima', 'Zoë Brandt']);
  assert.deepEqual(booksArrived(s, 'not a list').books, []);
});

test('a search reads every card, however far the index was built in the background', async () => {
  const { initialState, contactsArrived, indexUpTo, indexDone, typed, filtered } = await load('contacts/state.ts');
  const cards = Array.from({ length: 2500 }, (_, i) => person({ fn: `Person ${String(i).padStart(4, '0')}`, emails: [`p${i}@example.org`] }));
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
  const { initialState, contactsArrived, booksArrived, bookChosen, selectedCard, current, targetBook, bookForCard, rowFor, isVcard } = await load('contacts/state.ts');
  const books = [{ vault: 'v', id: 'Friends', displayName: 'Friends' }, { vault: 'w', id: 'Work', displayName: 'Work' }];
  let s = booksArrived(contactsArrived(initialState(), [person({ fn: 'Ana', id: 'a' }), person({ fn: 'Ana', id: 'a', vault: 'w', book: 'Work' })]), books);
  // The same id in two vaults is two cards.
  assert.equal(current(selectedCard(s, { vault: 'w', id: 'a' })).book, 'Work');
  assert.equal(current(selectedCard(s, null)), undefined);
  assert.equal(targetBook(s).id, 'Friends');
  assert.equal(targetBook(bookChosen(s, 'w/Work')).id, 'Work');
  assert.equal(targetBook(initialState()), undefined);
  assert.deepEqual(bookForCard(s, person({ fn: 'X', book: 'Old' })), { vault: 'v', id: 'Old', displayName: 'Old' });
  for (const [key, at, want] of [['ArrowDown', 3, 4], ['ArrowUp', 0, -1], ['Home', 7, 0], ['End', 2, 9], ['PageDown', 2, null], ['a', 2, null]]) {
    assert.equal(rowFor(key, at, 10), want, key);
  }
  const files = [['ada.vcf', ''], ['ADA.VCF', ''], ['cards', 'text/vcard'], ['cards', 'text/x-vcard'], ['ada.vcf.txt', 'text/plain'], ['photo.png', 'image/png']];
  assert.deepEqual(files.filter(([name, type]) => isVcard({ name, type })).map(([name, type]) => `${name} ${type}`), ['ada.vcf ', 'ADA.VCF ', 'cards text/vcard', 'cards text/x-vcard']);
});
