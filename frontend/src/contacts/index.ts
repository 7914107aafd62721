// The contacts screen: the address books of every vault, a list searched as the user types,
// a contact's card with its photo, edited as fields, and vCard files imported by pick or drop.
import { invoke } from '../client';
import { h, replace, uid } from '../dom';
import { icons } from '../icons';
import { openLink } from '../markdown';
import { confirmDialog, openDialog, registerScreen, screenLoading, showError } from '../shell';
import { vaults } from '../state';
import { newId } from '../calendar/model';
import { WindowedList } from '../windowed_list';
import {
  bookKey,
  contactRecord,
  filterContacts,
  formOf,
  importReport,
  initials,
  mailtoLink,
  photoLimit,
  searchText,
  showablePhoto,
  sortContacts,
  type Book,
  type Contact,
  type ContactForm,
} from './model';
import './contacts.css';

// A row's height: the list is drawn a window at a time, every row the same height.
const rowHeight = 46;

function mount(el: HTMLElement): () => void {
  let books: Book[] = [];
  let contacts: Contact[] = [];
  // The search's texts, built in slices once the list is drawn, so that neither the first
  // paint nor the first key waits for all of them; a key finishes what is left.
  let index: string[] = [];
  let slicing = 0;
  const indexUpTo = (n: number): void => {
    for (let i = index.length; i < Math.min(n, contacts.length); i++) index.push(searchText(contacts[i]!));
  };
  const indexLater = (): void => {
    clearTimeout(slicing);
    slicing = window.setTimeout(function slice() {
      if (!alive) return;
      indexUpTo(index.length + 1000);
      if (index.length < contacts.length) slicing = window.setTimeout(slice, 0);
    }, 0);
  };
  let book: string | null = null; // bookKey, or every book
  let selected: string | null = null; // `${vault}/${id}`
  let alive = true;

  const side = h('aside', { class: 'ct-side', 'aria-label': 'Address books' });
  const search = h('input', { class: 'input ct-search', type: 'search', placeholder: 'Search contacts', 'aria-label': 'Search contacts' });
  const count = h('p', { class: 'muted ct-count', 'aria-live': 'polite' });
  // The scrolling box, and in it the rows drawn for the part scrolled to.
  const rowsEl = h('ul', { class: 'ct-rows', role: 'listbox', 'aria-label': 'Contacts' });
  const list = h('div', { class: 'ct-list' }, rowsEl);
  let found: Contact[] = [];
  const card = h('section', { class: 'ct-card', 'aria-label': 'Contact' });
  const file = h('input', { type: 'file', accept: '.vcf,text/vcard,text/x-vcard', class: 'ct-file', hidden: true, multiple: true });
  const screen = h(
    'div',
    { class: 'ct-screen' },
    side,
    h('div', { class: 'ct-middle' }, h('div', { class: 'ct-searchbar' }, search, h('button', { type: 'button', class: 'button ct-new', onClick: () => void edit(null) }, 'New contact')), count, list),
    card,
    file,
  );
  el.append(screen);

  const vaultName = (id: string): string => {
    const v = vaults.get().find((x) => x.id === id);
    return v ? String(v.name ?? v.id) : id;
  };
  const keyOf = (c: Contact): string => `${c.vault}/${c.id}`;
  const current = (): Contact | undefined => (selected === null ? undefined : contacts.find((c) => keyOf(c) === selected));
  const targetBook = (): Book | undefined => books.find((b) => bookKey(b) === book) ?? books[0];

  // Paints ----------------------------------------------------------------------------------

  const paintSide = (): void => {
    const byVault = new Map<string, Book[]>();
    for (const b of books) byVault.set(b.vault, [...(byVault.get(b.vault) ?? []), b]);
    const item = (key: string | null, text: string, n: number): HTMLElement =>
      h(
        'li',
        null,
        h(
          'button',
          {
            type: 'button',
            class: 'ct-book',
            'aria-current': book === key ? 'true' : undefined,
            dataset: { book: key ?? '' },
            onClick: () => {
              book = key;
              paintSide();
              paintList();
            },
          },
          h('span', { class: 'grow' }, text),
          h('span', { class: 'muted' }, String(n)),
        ),
      );
    const counts = new Map<string, number>();
    for (const c of contacts) {
      const key = bookKey(c);
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
    replace(
      side,
      h('ul', { class: 'ct-books' }, item(null, 'All contacts', contacts.length)),
      [...byVault].map(([vault, list]) =>
        h('section', null, h('h2', { class: 'cal-vault-name' }, vaultName(vault)), h('ul', { class: 'ct-books' }, list.map((b) => item(bookKey(b), b.displayName, counts.get(bookKey(b)) ?? 0)))),
      ),
      h('button', { type: 'button', class: 'button ct-create', onClick: () => void createBook() }, 'New address book'),
      h('div', { class: 'drop-zone ct-drop' }, h('p', null, 'Drop .vcf files here or'), h('button', { type: 'button', class: 'button ct-import', onClick: () => file.click() }, 'Import a .vcf file…')),
    );
  };

  // A row by its place in the list: drawn into the window first when it is outside.
  const focusRow = (i: number): void => {
    if (i < 0 || i >= found.length) return;
    rows.scrollTo(i);
    rowsEl.querySelector<HTMLElement>(`.ct-row[data-index="${i}"]`)?.focus();
  };

  const rowOf = (c: Contact, i: number): HTMLElement =>
    h(
      'li',
      {
        class: 'ct-row',
        role: 'option',
        tabindex: '0',
        'aria-selected': keyOf(c) === selected ? 'true' : 'false',
        'aria-setsize': String(found.length),
        'aria-posinset': String(i + 1),
        dataset: { id: c.id, index: String(i) },
        onClick: () => select(c),
        onKeydown: (e: KeyboardEvent) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            select(c);
          } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
            e.preventDefault();
            focusRow(i + (e.key === 'ArrowDown' ? 1 : -1));
          } else if (e.key === 'Home' || e.key === 'End') {
            e.preventDefault();
            focusRow(e.key === 'Home' ? 0 : found.length - 1);
          }
        },
      },
      avatar(c, 32),
      h('span', { class: 'ct-row-text' }, h('span', { class: 'ct-row-name' }, c.fn), h('span', { class: 'muted ct-row-hint' }, c.emails[0] ?? c.phones[0] ?? c.org ?? '')),
    );
  const rows = new WindowedList<Contact>({ host: rowsEl, scroller: list, heights: { fixed: rowHeight }, render: rowOf });

  const paintList = (): void => {
    if (search.value.trim()) indexUpTo(contacts.length);
    found = filterContacts(contacts, index, search.value, book);
    // The text the list answers, for the benchmark of typing.
    list.dataset.query = search.value;
    count.textContent = found.length === 1 ? '1 contact' : `${found.length} contacts`;
    rows.set(found);
  };

  const avatar = (c: Contact, size: number): HTMLElement => {
    const box = h('span', { class: 'ct-avatar', style: { width: `${size}px`, height: `${size}px`, fontSize: `${size * 0.4}px` }, 'aria-hidden': 'true' }, initials(c.fn));
    void photoOf(c).then((src) => {
      if (src) replace(box, h('img', { src, alt: '', class: 'ct-photo' }));
    });
    return box;
  };

  const photos = new Map<string, Promise<string | null>>();
  // The card's photo as a data: URL: given inline, or read from the vault file it names.
  const photoOf = (c: Contact): Promise<string | null> => {
    const uri = c.photoUri;
    if (!uri) return Promise.resolve(null);
    if (/^data:/i.test(uri)) return Promise.resolve(showablePhoto(uri));
    const key = `${c.vault}/${uri}`;
    let p = photos.get(key);
    if (!p) {
      p = invoke<{ bytesBase64?: string; mime?: string }>('fs_read', { vault: c.vault, path: uri })
        .then((f) => (f.bytesBase64 && f.mime ? showablePhoto(`data:${f.mime};base64,${f.bytesBase64}`) : null))
        .catch(() => null);
      photos.set(key, p);
    }
    return p;
  };

  const paintCard = (): void => {
    const c = current();
    if (!c) {
      replace(card, h('p', { class: 'muted ct-none' }, contacts.length ? 'Choose a contact.' : 'No contacts yet. Import a .vcf file or make one.'));
      return;
    }
    const rows: [string, HTMLElement | string][] = [];
    for (const e of c.emails) rows.push(['Email', h('a', { href: '#', class: 'ct-link', onClick: (ev: Event) => { ev.preventDefault(); void openLink(mailtoLink(e)); } }, e)]);
    for (const p of c.phones) rows.push(['Phone', p]);
    if (c.categories?.length) rows.push(['Groups', c.categories.join(', ')]);
    if (c.page) rows.push(['Page', c.page]);
    replace(
      card,
      h(
        'div',
        { class: 'ct-card-head' },
        avatar(c, 88),
        h('div', null, h('h2', { class: 'ct-name' }, c.fn), c.org ? h('p', { class: 'muted ct-org' }, c.org) : null, h('p', { class: 'hint' }, `${books.find((b) => bookKey(b) === bookKey(c))?.displayName ?? c.book} · ${vaultName(c.vault)}`)),
      ),
      h('dl', { class: 'ct-fields' }, rows.map(([k, v]) => [h('dt', null, k), h('dd', null, v)])),
      c.note ? h('div', { class: 'ct-note' }, h('h3', null, 'Notes'), h('p', null, c.note)) : null,
      h(
        'div',
        { class: 'row ct-actions' },
        h('button', { type: 'button', class: 'button primary ct-edit', onClick: () => void edit(c) }, 'Edit'),
        h('button', { type: 'button', class: 'button ct-delete', onClick: () => void remove(c) }, 'Delete'),
      ),
    );
  };

  const select = (c: Contact): void => {
    selected = keyOf(c);
    paintCard();
    for (const row of rowsEl.children) row.setAttribute('aria-selected', (row as HTMLElement).dataset.id === c.id ? 'true' : 'false');
  };

  // Loading ---------------------------------------------------------------------------------

  // The contacts are asked first and drawn as soon as they come: the program answers its
  // commands in turn, and the books only fill the side.
  const load = async (): Promise<void> => {
    const asked = invoke<Contact[]>('contacts_list', {});
    const listed = invoke<Book[]>('addressbook_list', {});
    try {
      const c = await asked;
      if (!alive) return;
      contacts = sortContacts(Array.isArray(c) ? c.filter((x) => x && typeof x.fn === 'string') : []);
      index = [];
      photos.clear();
      paintList();
      requestAnimationFrame(indexLater);
      const b = await listed;
      if (!alive) return;
      books = Array.isArray(b) ? b : [];
      if (book && !books.some((x) => bookKey(x) === book)) {
        book = null;
        paintList();
      }
      paintSide();
      paintCard();
    } catch (error) {
      listed.catch(() => undefined);
      if (alive) showError(error, 'Listing the contacts');
    }
  };

  // Changes ---------------------------------------------------------------------------------

  // A new address book; `lead` says why it is asked for when something waits on it.
  const createBook = async (lead?: string): Promise<Book | null> => {
    const copies = vaults.get().filter((v) => v.mode === 'copy');
    const made = await openDialog<{ vault: string; name: string } | null>(
      'New address book',
      ({ body, close }) => {
        if (lead) body.append(h('p', { class: 'ct-lead' }, lead));
        const name = h('input', { class: 'input', type: 'text', name: 'name', id: uid('ct-name'), autofocus: true });
        const vault = h('select', { class: 'input', id: uid('ct-vault') }, copies.map((v) => h('option', { value: v.id }, String(v.name ?? v.id))));
        body.append(
          h(
            'form',
            { onSubmit: (e: Event) => { e.preventDefault(); close({ vault: vault.value, name: name.value }); } },
            h('div', { class: 'field' }, h('label', { class: 'label', for: name.id }, 'Name'), name),
            copies.length > 1 ? h('div', { class: 'field' }, h('label', { class: 'label', for: vault.id }, 'Vault'), vault) : null,
            h('div', { class: 'dialog-actions' }, h('button', { type: 'button', class: 'button', onClick: () => close(null) }, 'Cancel'), h('button', { type: 'submit', class: 'button primary' }, 'Create')),
          ),
        );
      },
      null,
    );
    if (!made) return null;
    let row: Book | null = null;
    try {
      row = await invoke<Book>('addressbook_create', made);
      book = bookKey(row);
    } catch (error) {
      showError(error, 'Creating the address book');
    }
    await load();
    return row;
  };

  // The book new cards go into, made first when there is none yet.
  const bookForNew = async (lead: string): Promise<Book | null> => targetBook() ?? (await createBook(lead));

  const edit = async (c: Contact | null): Promise<void> => {
    const into = c
      ? books.find((b) => bookKey(b) === bookKey(c)) ?? { vault: c.vault, id: c.book, displayName: c.book }
      : await bookForNew('Contacts are kept in an address book, and there is none yet. Name one, and the new contact goes into it.');
    if (!into) return;
    const form = await contactDialog(c, into, photoOf);
    if (!form) return;
    const id = c?.id ?? newId();
    try {
      const saved = await invoke<Contact>('contacts_put', { vault: into.vault, id, contact: contactRecord(form, c?.book ?? into.id) });
      selected = `${saved.vault ?? into.vault}/${saved.id ?? id}`;
    } catch (error) {
      showError(error, 'Saving the contact');
    }
    await load();
  };

  const remove = async (c: Contact): Promise<void> => {
    if (!(await confirmDialog({ title: 'Delete the contact', message: `${c.fn} will be deleted from ${c.book}.`, confirm: 'Delete', danger: true }))) return;
    try {
      await invoke('contacts_delete', { vault: c.vault, id: c.id });
      selected = null;
    } catch (error) {
      showError(error, 'Deleting the contact');
    }
    await load();
  };

  const importFiles = async (files: File[]): Promise<void> => {
    const into = await bookForNew('The cards go into an address book, and there is none yet. Name one, and they are imported into it.');
    if (!into) return;
    const lines: string[] = [];
    for (const f of files) {
      try {
        const report = await invoke<{ imported?: number; skipped?: number; unreadable?: number }>('contacts_import', { vault: into.vault, book: into.id, text: await f.text() });
        lines.push(`${f.name}: ${importReport(report)}`);
      } catch (error) {
        lines.push(`${f.name}: ${error instanceof Error ? error.message : String(error)}`);
      }
    }
    await load();
    await openDialog<null>(
      'Import',
      ({ body, close }) => {
        body.append(
          h('p', null, `Into ${into.displayName} (${vaultName(into.vault)}):`),
          h('ul', { class: 'ct-report' }, lines.map((l) => h('li', null, l))),
          h('div', { class: 'dialog-actions' }, h('button', { type: 'button', class: 'button primary', autofocus: true, onClick: () => close(null) }, 'Done')),
        );
      },
      null,
    );
  };

  file.addEventListener('change', () => {
    const picked = [...(file.files ?? [])];
    file.value = '';
    if (picked.length) void importFiles(picked);
  });
  const isFiles = (e: DragEvent): boolean => [...(e.dataTransfer?.types ?? [])].includes('Files');
  screen.addEventListener('dragover', (e) => {
    if (!isFiles(e)) return;
    e.preventDefault();
    screen.classList.add('ct-dropping');
  });
  screen.addEventListener('dragleave', (e) => {
    if (e.target === screen) screen.classList.remove('ct-dropping');
  });
  screen.addEventListener('drop', (e) => {
    screen.classList.remove('ct-dropping');
    const dropped = [...(e.dataTransfer?.files ?? [])].filter((f) => /\.vcf$/i.test(f.name) || /vcard/i.test(f.type));
    if (!isFiles(e)) return;
    e.preventDefault();
    if (dropped.length) void importFiles(dropped);
    else showError(new Error('Only .vcf files can be imported here.'));
  });

  let typing = 0;
  search.addEventListener('input', () => {
    cancelAnimationFrame(typing);
    typing = requestAnimationFrame(paintList);
  });
  search.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      focusRow(0);
    }
  });

  paintSide();
  paintCard();
  const stop = vaults.subscribe(() => void load());
  screenLoading(load());
  return () => {
    alive = false;
    clearTimeout(slicing);
    rows.destroy();
    stop();
  };
}

function contactDialog(c: Contact | null, into: Book, photoOf: (c: Contact) => Promise<string | null>): Promise<ContactForm | null> {
  return openDialog<ContactForm | null>(
    c ? `Edit ${c.fn}` : 'New contact',
    ({ body, close }) => {
      const start = formOf(c);
      const error = h('p', { class: 'error-text', role: 'alert' });
      const input = (name: keyof ContactForm, label: string, multi = false): HTMLElement => {
        const id = uid('ct-field');
        const control = multi
          ? h('textarea', { id, class: 'input', name, rows: 2 })
          : h('input', { id, class: 'input', type: 'text', name, autofocus: name === 'fn' });
        control.value = start[name];
        return h('div', { class: 'field' }, h('label', { class: 'label', for: id }, label), control);
      };
      let photo = start.photoUri;
      const preview = h('span', { class: 'ct-avatar ct-preview', style: { width: '64px', height: '64px' } }, initials(start.fn));
      const showPhoto = (src: string | null): void => replace(preview, src ? h('img', { src, alt: 'Photo', class: 'ct-photo' }) : initials(start.fn));
      if (c) void photoOf(c).then(showPhoto);
      const pick = h('input', { type: 'file', accept: 'image/png,image/jpeg,image/gif,image/webp', hidden: true });
      pick.addEventListener('change', () => {
        const f = pick.files?.[0];
        pick.value = '';
        if (!f) return;
        if (f.size > photoLimit) {
          error.textContent = 'The photo is larger than 256 KB.';
          return;
        }
        const reader = new FileReader();
        reader.onload = () => {
          const src = showablePhoto(String(reader.result));
          if (!src) return void (error.textContent = 'That file is not an image the card can hold.');
          photo = src;
          error.textContent = '';
          showPhoto(src);
        };
        reader.readAsDataURL(f);
      });
      const form = h(
        'form',
        {
          class: 'ct-editor',
          onSubmit: (e: Event) => {
            e.preventDefault();
            const data = new FormData(form);
            const value = (k: string): string => String(data.get(k) ?? '');
            if (!value('fn').trim()) return void (error.textContent = 'Give the contact a name.');
            close({ fn: value('fn'), org: value('org'), emails: value('emails'), phones: value('phones'), categories: value('categories'), note: value('note'), page: value('page'), photoUri: photo });
          },
        },
        h('div', { class: 'row' }, preview, h('button', { type: 'button', class: 'button', onClick: () => pick.click() }, 'Choose a photo…'), h('button', { type: 'button', class: 'button', onClick: () => { photo = ''; showPhoto(null); } }, 'No photo'), pick),
        input('fn', 'Name'),
        input('org', 'Organisation'),
        input('emails', 'Email addresses (one a line)', true),
        input('phones', 'Phone numbers (one a line)', true),
        input('categories', 'Groups (separated by commas)'),
        input('page', 'Page'),
        input('note', 'Notes', true),
        h('p', { class: 'hint' }, `In ${into.displayName}`),
        error,
        h('div', { class: 'dialog-actions' }, h('button', { type: 'button', class: 'button', onClick: () => close(null) }, 'Cancel'), h('button', { type: 'submit', class: 'button primary' }, 'Save')),
      );
      body.append(form);
    },
    null,
    { wide: true },
  );
}

registerScreen({ id: 'contacts', title: 'Contacts', icon: icons.contacts, keys: 'Mod-6', order: 60, mount });
