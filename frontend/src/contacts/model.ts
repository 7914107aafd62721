// The contacts screen's logic without the page: the search as the user types, the record
// contacts_put reads, and which photos may be shown.
import type { Contact, ContactInput, ContactsImport } from '../commands.gen';

export const bookKey = (b: { vault: string; id?: string; book?: string }): string =>
  `${b.vault}/${b.book ?? b.id ?? ''}`;

// The link that writes to one address: the address alone, each side of its last "@"
// percent-encoded, so that nothing a card holds ("?attach=…", "&cc=…") becomes a header.
export function mailtoLink(address: string): string {
  const at = address.lastIndexOf('@');
  if (at < 0) return `mailto:${encodeURIComponent(address)}`;
  return `mailto:${encodeURIComponent(address.slice(0, at))}@${encodeURIComponent(address.slice(at + 1))}`;
}

const ascii = /^[\x00-\x7f]*$/;

// Lower case without accents, so "jose" finds "José". Plain ASCII, most of an address book,
// has no accent to take off.
export function fold(text: string): string {
  if (ascii.test(text)) return text.toLowerCase();
  return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

// A contact's searchable text, built once per list.
export function searchText(c: Contact): string {
  return fold([c.fn, c.org ?? '', ...c.emails, ...c.phones, ...(c.categories ?? [])].join('\n'));
}

export function searchIndex(list: Contact[]): string[] {
  return list.map(searchText);
}

const byName = new Intl.Collator();

// Names of letters, digits and spaces alone: between two of them the collator's first level
// is the order of their lower-cased characters (space, then digits, then letters), so a
// plain comparison of those keys gives its answer wherever the keys differ. That holds for
// languages that put no letter pair of their own among the Latin ones (as Danish does "aa").
const plain = /^[A-Za-z0-9 ]*$/;
const latinOrder = /^(en|fr|de|it|pt|nl|es)(-|$)/.test(byName.resolvedOptions().locale);

// The contacts in the order the list shows them, by name: sorted once per load, so that a
// search as the user types only has to pick. The collator, which costs much more a call, is
// asked only about names the keys cannot tell apart.
export function sortContacts(list: Contact[]): Contact[] {
  const keyed = list.map((c) => ({ c, key: latinOrder && plain.test(c.fn) ? c.fn.toLowerCase() : null }));
  keyed.sort((a, b) => {
    if (a.key !== null && b.key !== null && a.key !== b.key) return a.key < b.key ? -1 : 1;
    return byName.compare(a.c.fn, b.c.fn);
  });
  return keyed.map((k) => k.c);
}

const phoneLike = /^[+\d][\d\s()-]*$/;
const spacing = /[\s()-]/g;

// The contacts of a book (or every book) holding every word of the query, in the list's
// order; phone numbers also match without their spaces and dashes. The index is read only
// when the query has a word.
export function filterContacts(list: Contact[], index: string[], query: string, book: string | null): Contact[] {
  const words = fold(query).split(/\s+/).filter(Boolean);
  if (!words.length) return book ? list.filter((c) => bookKey(c) === book) : [...list];
  const digits = words.map((w) => (phoneLike.test(w) ? w.replace(spacing, '') : null));
  const out: Contact[] = [];
  for (let i = 0; i < list.length; i++) {
    const c = list[i]!;
    if (book && bookKey(c) !== book) continue;
    const text = index[i]!;
    let bare: string | null = null;
    const all = words.every((w, k) => {
      if (text.includes(w)) return true;
      const d = digits[k];
      if (d === null || d === undefined) return false;
      bare ??= text.replace(spacing, '');
      return bare.includes(d);
    });
    if (all) out.push(c);
  }
  return out;
}

export interface ContactForm {
  fn: string;
  org: string;
  emails: string; // one a line
  phones: string;
  categories: string; // comma-separated
  note: string;
  page: string;
  photoUri: string; // "" for none
}

const lines = (text: string): string[] =>
  text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter(Boolean);

// The record contacts_put reads. Every field goes along, so a field emptied in the form is
// emptied in the card rather than left as it was.
export function contactRecord(f: ContactForm, book: string): ContactInput {
  const out: ContactInput = {
    book,
    fn: f.fn.trim(),
    emails: lines(f.emails),
    phones: lines(f.phones),
    categories: f.categories
      .split(',')
      .map((c) => c.trim())
      .filter(Boolean),
  };
  if (f.org.trim()) out.org = f.org.trim();
  if (f.note.trim()) out.note = f.note;
  if (f.page.trim()) out.page = f.page.trim();
  if (f.photoUri) out.photoUri = f.photoUri;
  return out;
}

export function formOf(c: Contact | null): ContactForm {
  return {
    fn: c?.fn ?? '',
    org: c?.org ?? '',
    emails: (c?.emails ?? []).join('\n'),
    phones: (c?.phones ?? []).join('\n'),
    categories: (c?.categories ?? []).join(', '),
    note: c?.note ?? '',
    page: c?.page ?? '',
    photoUri: c?.photoUri ?? '',
  };
}

// A photo the page may show: an image data: URL, nothing else (no remote address, no script).
export function showablePhoto(uri: string | undefined): string | null {
  if (!uri) return null;
  return /^data:image\/(png|jpeg|gif|webp|bmp);base64,[A-Za-z0-9+/=\s]+$/i.test(uri) ? uri.replace(/\s+/g, '') : null;
}

// The largest inline photo the card takes.
export const photoLimit = 256 * 1024;

export function initials(name: string): string {
  const parts = name.trim().split(/\s+/).filter(Boolean);
  return ((parts[0]?.[0] ?? '') + (parts.length > 1 ? (parts[parts.length - 1]![0] ?? '') : '')).toUpperCase() || '?';
}

// The report of contacts_import in words. Into a server-held vault it is the server's own
// answer, where a count may be missing.
export function importReport(r: Partial<ContactsImport>): string {
  const imported = r.imported ?? 0;
  const parts = [`${imported} ${imported === 1 ? 'contact' : 'contacts'} imported`];
  if (r.skipped) parts.push(`${r.skipped} skipped (already in the book)`);
  if (r.unreadable) parts.push(`${r.unreadable} unreadable`);
  return parts.join(', ') + '.';
}

// A card file's text: a line folded inside a character (some writers fold every 75 octets
// without regard to characters) is joined there before the bytes are decoded, as the card
// reader unfolds before it decodes. Other folds are left for the reader.
export function cardFileText(bytes: Uint8Array): string {
  const out: number[] = [];
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i]!;
    if (b === 0x0d || b === 0x0a) {
      const end = b === 0x0d && bytes[i + 1] === 0x0a ? i + 2 : i + 1;
      const blank = bytes[end];
      const next = bytes[end + 1];
      if ((blank === 0x20 || blank === 0x09) && next !== undefined && next >= 0x80 && next <= 0xbf) {
        i = end;
        continue;
      }
    }
    out.push(b);
  }
  return new TextDecoder().decode(new Uint8Array(out));
}
