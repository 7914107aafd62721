// The contacts screen drawn from its record: the books in the side, a row of the list, and the
// card shown; the screen gives the photos and what the controls do.
import type { Contact } from '../commands.gen';
import { h, type Child } from '../dom';
import { bookKey } from './model';
import { bookOf, booksByVault, cardsPerBook, current, keyOf, rowFor, rowHint, type ContactsState } from './state';

export interface SideActions {
  vaultName(id: string): string;
  chooseBook(key: string | null): void;
  createBook(): void;
  importFile(): void;
}

export function sidePane(s: ContactsState, at: SideActions): Child[] {
  const item = (key: string | null, text: string, n: number): HTMLElement =>
    h(
      'li',
      null,
      h(
        'button',
        {
          type: 'button',
          class: 'ct-book',
          'aria-current': s.book === key ? 'true' : undefined,
          dataset: { book: key ?? '' },
          onClick: () => at.chooseBook(key),
        },
        h('span', { class: 'grow' }, text),
        h('span', { class: 'muted' }, String(n)),
      ),
    );
  const counts = cardsPerBook(s.contacts);
  return [
    h('ul', { class: 'ct-books' }, item(null, 'All contacts', s.contacts.length)),
    booksByVault(s.books).map(([vault, books]) =>
      h(
        'section',
        null,
        h('h2', { class: 'cal-vault-name' }, at.vaultName(vault)),
        h(
          'ul',
          { class: 'ct-books' },
          books.map((b) => item(bookKey(b), b.displayName, counts.get(bookKey(b)) ?? 0)),
        ),
      ),
    ),
    h('button', { type: 'button', class: 'button ct-create', onClick: () => at.createBook() }, 'New address book'),
    h(
      'div',
      { class: 'drop-zone ct-drop' },
      h('p', null, 'Drop .vcf files here or'),
      h('button', { type: 'button', class: 'button ct-import', onClick: () => at.importFile() }, 'Import a .vcf file…'),
    ),
  ];
}

export interface RowActions {
  avatar(c: Contact, size: number): HTMLElement;
  select(c: Contact): void;
  focusRow(i: number): void;
}

// The row of the `i`th card found; Enter or space shows it, the arrows, Home and End walk.
export function rowView(s: ContactsState, c: Contact, i: number, at: RowActions): HTMLElement {
  return h(
    'li',
    {
      class: 'ct-row',
      role: 'option',
      tabindex: '0',
      'aria-selected': keyOf(c) === s.selected ? 'true' : 'false',
      'aria-setsize': String(s.found.length),
      'aria-posinset': String(i + 1),
      dataset: { id: c.id, index: String(i) },
      onClick: () => at.select(c),
      onKeydown: (e: KeyboardEvent) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          at.select(c);
          return;
        }
        const to = rowFor(e.key, i, s.found.length);
        if (to === null) return;
        e.preventDefault();
        at.focusRow(to);
      },
    },
    at.avatar(c, 32),
    h(
      'span',
      { class: 'ct-row-text' },
      h('span', { class: 'ct-row-name' }, c.fn),
      h('span', { class: 'muted ct-row-hint' }, rowHint(c)),
    ),
  );
}

export interface CardActions {
  avatar(c: Contact, size: number): HTMLElement;
  vaultName(id: string): string;
  mail(address: string): void;
  edit(c: Contact): void;
  remove(c: Contact): void;
}

export function cardPane(s: ContactsState, at: CardActions): Child[] {
  const c = current(s);
  if (!c)
    return [
      h(
        'p',
        { class: 'muted ct-none' },
        s.contacts.length ? 'Choose a contact.' : 'No contacts yet. Import a .vcf file or make one.',
      ),
    ];
  const lines: [string, HTMLElement | string][] = [];
  for (const e of c.emails)
    lines.push([
      'Email',
      h(
        'a',
        {
          href: '#',
          class: 'ct-link',
          onClick: (ev: Event) => {
            ev.preventDefault();
            at.mail(e);
          },
        },
        e,
      ),
    ]);
  for (const p of c.phones) lines.push(['Phone', p]);
  if (c.categories?.length) lines.push(['Groups', c.categories.join(', ')]);
  if (c.page) lines.push(['Page', c.page]);
  return [
    h(
      'div',
      { class: 'ct-card-head' },
      at.avatar(c, 88),
      h(
        'div',
        null,
        h('h2', { class: 'ct-name' }, c.fn),
        c.org ? h('p', { class: 'muted ct-org' }, c.org) : null,
        h('p', { class: 'hint' }, `${bookOf(s, c)?.displayName ?? c.book} · ${at.vaultName(c.vault)}`),
      ),
    ),
    h(
      'dl',
      { class: 'ct-fields' },
      lines.map(([k, v]) => [h('dt', null, k), h('dd', null, v)]),
    ),
    c.note ? h('div', { class: 'ct-note' }, h('h3', null, 'Notes'), h('p', null, c.note)) : null,
    h(
      'div',
      { class: 'row ct-actions' },
      h('button', { type: 'button', class: 'button primary ct-edit', onClick: () => at.edit(c) }, 'Edit'),
      h('button', { type: 'button', class: 'button ct-delete', onClick: () => at.remove(c) }, 'Delete'),
    ),
  ];
}
