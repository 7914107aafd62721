// The contacts screen: the address books of every vault, a list searched as the user types,
// a contact's card with its photo, edited as fields, and vCard files imported by pick or drop.
import type { AddressBookInfo, Contact } from '../commands.gen';
import { invoke } from '../client';
import { errorText } from '../errors';
import { h, replace } from '../dom';
import { icons } from '../icons';
import { openLink } from '../markdown';
import { confirmDialog, openDialog, registerScreen, screenLoading, showError } from '../shell';
import { vaults } from '../state';
import { newId } from '../ids';
import { WindowedList } from '../windowed_list';
import { newBookDialog } from './book_dialog';
import { contactDialog } from './editor';
import { cardFileText, contactRecord, importReport, initials, mailtoLink } from './model';
import { photoCache } from './photos';
import {
  bookForCard,
  countText,
  current,
  indexDone,
  indexUpTo,
  initialState,
  isVcard,
  step,
  targetBook,
  type ContactsAction,
  type ContactsPart,
  type ContactsState,
} from './state';
import { cardPane, rowView, sidePane, type RowActions } from './views';
import './contacts.css';
import { visibleName } from '../names';

// A row's height: the list is drawn a window at a time, every row the same height.
const rowHeight = 46;

function mount(el: HTMLElement): () => void {
  let s: ContactsState = initialState();
  let alive = true;
  // The search's texts are built in slices once the list is drawn, so that neither the first
  // paint nor the first key waits for all of them; a search finishes what is left.
  let slicing = 0;
  const indexLater = (): void => {
    clearTimeout(slicing);
    slicing = window.setTimeout(function slice() {
      if (!alive) return;
      indexUpTo(s, s.index.length + 1000);
      if (!indexDone(s)) slicing = window.setTimeout(slice, 0);
    }, 0);
  };
  const photos = photoCache();

  const side = h('aside', { class: 'ct-side', 'aria-label': 'Address books' });
  const search = h('input', {
    class: 'input ct-search',
    type: 'search',
    placeholder: 'Search contacts',
    'aria-label': 'Search contacts',
  });
  const count = h('p', { class: 'muted ct-count', 'aria-live': 'polite' });
  // The scrolling box, and in it the rows drawn for the part scrolled to.
  const rowsEl = h('ul', { class: 'ct-rows', role: 'listbox', 'aria-label': 'Contacts' });
  const list = h('div', { class: 'ct-list' }, rowsEl);
  const card = h('section', { class: 'ct-card', 'aria-label': 'Contact' });
  const file = h('input', {
    type: 'file',
    accept: '.vcf,text/vcard,text/x-vcard',
    class: 'ct-file',
    hidden: true,
    multiple: true,
  });
  const screen = h(
    'div',
    { class: 'ct-screen' },
    side,
    h(
      'div',
      { class: 'ct-middle' },
      h(
        'div',
        { class: 'ct-searchbar' },
        search,
        h('button', { type: 'button', class: 'button ct-new', onClick: () => void edit(null) }, 'New contact'),
      ),
      count,
      list,
    ),
    card,
    file,
  );
  el.append(screen);

  const vaultName = (id: string): string => {
    const v = vaults.get().find((x) => x.id === id);
    return visibleName(v ? (v.name ?? v.id) : id);
  };

  // Paints ----------------------------------------------------------------------------------

  const paintSide = (): void =>
    replace(
      side,
      sidePane(s, {
        vaultName,
        chooseBook: (book) => dispatch({ type: 'bookChosen', book }),
        createBook: () => void createBook(),
        importFile: () => file.click(),
      }),
    );

  // A row by its place in the list: drawn into the window first when it is outside.
  const focusRow = (i: number): void => {
    if (i < 0 || i >= s.found.length) return;
    rows.scrollTo(i);
    rowsEl.querySelector<HTMLElement>(`.ct-row[data-index="${i}"]`)?.focus();
  };

  const rowActions: RowActions = {
    avatar: (c, size) => avatar(c, size),
    select: (c) => select(c),
    focusRow: (i) => focusRow(i),
  };
  const rowOf = (c: Contact, i: number): HTMLElement => rowView(s, c, i, rowActions);
  const rows = new WindowedList<Contact>({
    host: rowsEl,
    scroller: list,
    heights: { fixed: rowHeight },
    render: rowOf,
  });

  // The list as the record has it.
  const drawList = (): void => {
    // The text the list answers, for the benchmark of typing.
    list.dataset.query = s.query;
    count.textContent = countText(s.found.length);
    rows.set(s.found);
  };

  const avatar = (c: Contact, size: number): HTMLElement => {
    const box = h(
      'span',
      {
        class: 'ct-avatar',
        style: { width: `${size}px`, height: `${size}px`, fontSize: `${size * 0.4}px` },
        'aria-hidden': 'true',
      },
      initials(c.fn),
    );
    void photos.of(c).then((src) => {
      if (src) replace(box, h('img', { src, alt: '', class: 'ct-photo' }));
    });
    return box;
  };

  const paintCard = (): void =>
    replace(
      card,
      cardPane(s, {
        avatar,
        vaultName,
        mail: (address) => void openLink(mailtoLink(address)),
        edit: (c) => void edit(c),
        remove: (c) => void remove(c),
      }),
    );

  const paintSelection = (): void => {
    const id = current(s)?.id;
    for (const row of rowsEl.children)
      row.setAttribute('aria-selected', (row as HTMLElement).dataset.id === id ? 'true' : 'false');
  };

  const painters: Record<ContactsPart, () => void> = {
    side: () => paintSide(),
    list: () => drawList(),
    card: () => paintCard(),
    selection: paintSelection,
  };

  // Every change goes through here: the record, then one paint of what it names.
  const dispatch = (action: ContactsAction): void => {
    const next = step(s, action);
    s = next.state;
    for (const part of next.paint) painters[part]();
  };

  const select = (card: Contact): void => dispatch({ type: 'cardShown', card });

  // Loading ---------------------------------------------------------------------------------

  // The contacts are asked first and drawn as soon as they come: the program answers its
  // commands in turn, and the books only fill the side.
  const load = async (): Promise<void> => {
    const asked = invoke('contacts_list', {});
    const listed = invoke('addressbook_list', {});
    try {
      const c = await asked;
      if (!alive) return;
      photos.clear();
      dispatch({ type: 'contactsArrived', rows: c });
      requestAnimationFrame(indexLater);
      const b = await listed;
      if (!alive) return;
      dispatch({ type: 'booksArrived', rows: b });
    } catch (error) {
      listed.catch(() => undefined);
      if (alive) showError(error, 'Listing the contacts');
    }
  };

  // Changes ---------------------------------------------------------------------------------

  // A new address book; `lead` says why it is asked for when something waits on it.
  const createBook = async (lead?: string): Promise<AddressBookInfo | null> => {
    const made = await newBookDialog(
      vaults.get().filter((v) => v.mode === 'copy'),
      lead,
    );
    if (!made) return null;
    let row: AddressBookInfo | null = null;
    try {
      row = await invoke('addressbook_create', made);
      dispatch({ type: 'bookMade', book: row });
    } catch (error) {
      showError(error, 'Creating the address book');
    }
    await load();
    return row;
  };

  // The book new cards go into, made first when there is none yet.
  const bookForNew = async (lead: string): Promise<AddressBookInfo | null> => targetBook(s) ?? (await createBook(lead));

  const edit = async (c: Contact | null): Promise<void> => {
    const into = c
      ? bookForCard(s, c)
      : await bookForNew(
          'Contacts are kept in an address book, and there is none yet. Name one, and the new contact goes into it.',
        );
    if (!into) return;
    const form = await contactDialog(c, into, photos.of);
    if (!form) return;
    const id = c?.id ?? newId();
    try {
      // Into a server-held vault the answer is the server's own, which may leave these out.
      const saved: Partial<Contact> = await invoke('contacts_put', {
        vault: into.vault,
        id,
        contact: contactRecord(form, c?.book ?? into.id),
      });
      dispatch({ type: 'cardKept', card: { vault: saved.vault ?? into.vault, id: saved.id ?? id } });
    } catch (error) {
      showError(error, 'Saving the contact');
    }
    await load();
  };

  const remove = async (c: Contact): Promise<void> => {
    if (
      !(await confirmDialog({
        title: 'Delete the contact',
        message: `${c.fn} will be deleted from ${c.book}.`,
        confirm: 'Delete',
        danger: true,
      }))
    )
      return;
    try {
      await invoke('contacts_delete', { vault: c.vault, id: c.id });
      dispatch({ type: 'cardKept', card: null });
    } catch (error) {
      showError(error, 'Deleting the contact');
    }
    await load();
  };

  const importFiles = async (files: File[]): Promise<void> => {
    const into = await bookForNew(
      'The cards go into an address book, and there is none yet. Name one, and they are imported into it.',
    );
    if (!into) return;
    const lines: string[] = [];
    for (const f of files) {
      try {
        const report = await invoke('contacts_import', {
          vault: into.vault,
          book: into.id,
          text: cardFileText(new Uint8Array(await f.arrayBuffer())),
        });
        lines.push(`${f.name}: ${importReport(report)}`);
      } catch (error) {
        lines.push(`${f.name}: ${errorText(error)}`);
      }
    }
    await load();
    await openDialog<null>(
      'Import',
      ({ body, close }) => {
        body.append(
          h('p', null, `Into ${into.displayName} (${vaultName(into.vault)}):`),
          h(
            'ul',
            { class: 'ct-report' },
            lines.map((l) => h('li', null, l)),
          ),
          h(
            'div',
            { class: 'dialog-actions' },
            h(
              'button',
              { type: 'button', class: 'button primary', autofocus: true, onClick: () => close(null) },
              'Done',
            ),
          ),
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
    const dropped = [...(e.dataTransfer?.files ?? [])].filter(isVcard);
    if (!isFiles(e)) return;
    e.preventDefault();
    if (dropped.length) void importFiles(dropped);
    else showError(new Error('Only .vcf files can be imported here.'));
  });

  let typing = 0;
  search.addEventListener('input', () => {
    dispatch({ type: 'typed', query: search.value });
    cancelAnimationFrame(typing);
    typing = requestAnimationFrame(() => dispatch({ type: 'filtered' }));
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

registerScreen({ id: 'contacts', title: 'Contacts', icon: icons.contacts, keys: 'Mod-6', order: 60, mount });
