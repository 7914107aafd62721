// What the contacts screen shows, as a record, and the changes made to it: the cards and the
// address books, the book chosen in the side, the search text and what it finds, and the card
// shown. The page draws the record; nothing here touches the page or calls the program.
import type { AddressBookInfo, Contact } from '../commands.gen';
import { bookKey, filterContacts, searchText, sortContacts } from './model';

export interface ContactsState {
  contacts: Contact[]; // in the list's order
  books: AddressBookInfo[];
  book: string | null; // bookKey, or every book
  selected: string | null; // keyOf the card shown
  query: string;
  found: Contact[]; // what the list shows: the cards of `book` holding every word of `query`
  // The search's texts of `contacts`, in the same order, built a slice at a time: filled
  // only as far as it has got, and whole before a search reads it.
  index: string[];
}

export const initialState = (): ContactsState => ({
  contacts: [],
  books: [],
  book: null,
  selected: null,
  query: '',
  found: [],
  index: [],
});

export const keyOf = (c: { vault: string; id: string }): string => `${c.vault}/${c.id}`;

// The search's texts built up to the `n`th card. The index is a cache of the cards' texts, so
// it is filled in place rather than copied a slice at a time.
export function indexUpTo(s: ContactsState, n: number): void {
  for (let i = s.index.length; i < Math.min(n, s.contacts.length); i++) s.index.push(searchText(s.contacts[i]!));
}

export const indexDone = (s: ContactsState): boolean => s.index.length >= s.contacts.length;

// The list for the book and the text searched.
export function filtered(s: ContactsState): ContactsState {
  if (s.query.trim()) indexUpTo(s, s.contacts.length);
  return { ...s, found: filterContacts(s.contacts, s.index, s.query, s.book) };
}

// The search box's text as typed; `filtered` brings the list up to it when it is drawn, so
// that keys typed between two frames make one search.
export const typed = (s: ContactsState, query: string): ContactsState => ({ ...s, query });

export const bookChosen = (s: ContactsState, book: string | null): ContactsState => filtered({ ...s, book });

export const selectedCard = (s: ContactsState, c: { vault: string; id: string } | null): ContactsState => ({
  ...s,
  selected: c ? keyOf(c) : null,
});

// contacts_list's answer: the cards sorted once, their search texts built anew. A server-held
// vault's rows are the server's own, so a row without a name is left out.
export function contactsArrived(s: ContactsState, rows: Contact[]): ContactsState {
  const list = Array.isArray(rows) ? rows.filter((x) => !!x && typeof x.fn === 'string') : [];
  return filtered({ ...s, contacts: sortContacts(list), index: [] });
}

// addressbook_list's answer; a chosen book that is gone gives way to every book.
export function booksArrived(s: ContactsState, rows: AddressBookInfo[]): ContactsState {
  const books = Array.isArray(rows) ? rows : [];
  const next = { ...s, books };
  return s.book && !books.some((b) => bookKey(b) === s.book) ? filtered({ ...next, book: null }) : next;
}

// Reading the record ------------------------------------------------------------------------

export const current = (s: ContactsState): Contact | undefined =>
  s.selected === null ? undefined : s.contacts.find((c) => keyOf(c) === s.selected);

export const bookOf = (s: ContactsState, c: Contact): AddressBookInfo | undefined =>
  s.books.find((b) => bookKey(b) === bookKey(c));

// The book new cards go into: the one chosen, else the first.
export const targetBook = (s: ContactsState): AddressBookInfo | undefined =>
  s.books.find((b) => bookKey(b) === s.book) ?? s.books[0];

// The book a card is edited in, even one the list of books does not hold.
export const bookForCard = (s: ContactsState, c: Contact): AddressBookInfo =>
  bookOf(s, c) ?? { vault: c.vault, id: c.book, displayName: c.book };

export function booksByVault(books: AddressBookInfo[]): [string, AddressBookInfo[]][] {
  const byVault = new Map<string, AddressBookInfo[]>();
  for (const b of books) byVault.set(b.vault, [...(byVault.get(b.vault) ?? []), b]);
  return [...byVault];
}

export function cardsPerBook(contacts: Contact[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const c of contacts) {
    const key = bookKey(c);
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return counts;
}

export const countText = (n: number): string => (n === 1 ? '1 contact' : `${n} contacts`);

export const rowHint = (c: Contact): string => c.emails[0] ?? c.phones[0] ?? c.org ?? '';

// The row a key on row `at` of `length` moves to: the next or the one before, the first or
// the last; null for any other key. Outside the list stays put.
export function rowFor(key: string, at: number, length: number): number | null {
  if (key === 'ArrowDown' || key === 'ArrowUp') return at + (key === 'ArrowDown' ? 1 : -1);
  if (key === 'Home') return 0;
  if (key === 'End') return length - 1;
  return null;
}

// Files dropped on the screen that can be imported: vCards by name or by type.
export const isVcard = (f: { name: string; type: string }): boolean => /\.vcf$/i.test(f.name) || /vcard/i.test(f.type);

// One change of the screen and the parts it draws again ---------------------------------------

// `selection` marks the drawn rows of the card shown, without drawing them again.
export type ContactsPart = 'side' | 'list' | 'card' | 'selection';

export type ContactsAction =
  | { type: 'bookChosen'; book: string | null }
  | { type: 'cardShown'; card: Contact }
  // The card to show once the list is read again (null: none); nothing is drawn before that.
  | { type: 'cardKept'; card: { vault: string; id: string } | null }
  | { type: 'bookMade'; book: AddressBookInfo }
  | { type: 'contactsArrived'; rows: Contact[] }
  | { type: 'booksArrived'; rows: AddressBookInfo[] }
  | { type: 'typed'; query: string }
  | { type: 'filtered' };

export interface ContactsStep {
  state: ContactsState;
  paint: readonly ContactsPart[];
}

export function step(s: ContactsState, a: ContactsAction): ContactsStep {
  switch (a.type) {
    case 'bookChosen':
      return { state: bookChosen(s, a.book), paint: ['side', 'list'] };
    case 'cardShown':
      return { state: selectedCard(s, a.card), paint: ['card', 'selection'] };
    case 'cardKept':
      return { state: selectedCard(s, a.card), paint: [] };
    case 'bookMade':
      return { state: { ...s, book: bookKey(a.book) }, paint: [] };
    case 'contactsArrived':
      return { state: contactsArrived(s, a.rows), paint: ['list'] };
    // The list is drawn again only when the book it showed went.
    case 'booksArrived': {
      const next = booksArrived(s, a.rows);
      return { state: next, paint: next.found !== s.found ? ['list', 'side', 'card'] : ['side', 'card'] };
    }
    // Keys typed between two frames make one search: `filtered` follows on the next frame.
    case 'typed':
      return { state: typed(s, a.query), paint: [] };
    case 'filtered':
      return { state: filtered(s), paint: ['list'] };
  }
}
