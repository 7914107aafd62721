// Modal dialogs: the plain one a screen fills, a confirmation, a one-field prompt, and the
// searchable list (the palette, the quick switcher).
import { h, replace, uid, type Child } from '../dom';
import { hideTooltip } from '../client';
import { reportError } from '../errors';
import { fuzzyMatch } from '../fuzzy';
import { visibleName } from '../names';

export interface DialogHandle<T> {
  body: HTMLElement;
  close(value: T): void;
}

// The focused field wholly in view in a dialog's scrolling body, above the buttons held at
// its foot: the engine's own scroll on focus stops at the body's edge, under those buttons.
function revealInBody(body: HTMLElement, target: HTMLElement): void {
  requestAnimationFrame(() => {
    if (!target.isConnected || target.closest('.dialog-actions')) return;
    const box = body.getBoundingClientRect();
    const r = target.getBoundingClientRect();
    let bottom = box.bottom;
    for (const actions of body.querySelectorAll<HTMLElement>('.dialog-actions')) {
      const a = actions.getBoundingClientRect();
      if (a.height > 0 && a.top < bottom && a.bottom >= box.bottom - 8) bottom = a.top;
    }
    const room = 6; // the focus ring
    if (r.bottom + room > bottom) body.scrollTop += Math.min(r.bottom + room - bottom, r.top - room - box.top);
    else if (r.top - room < box.top) body.scrollTop -= box.top - (r.top - room);
  });
}

// A modal dialog; the promise settles with the value given to close(), or `dismissed` when
// the user presses Escape.
export function openDialog<T>(
  title: string,
  build: (d: DialogHandle<T>) => void,
  dismissed: T,
  options: { wide?: boolean } = {},
): Promise<T> {
  return new Promise<T>((resolve) => {
    const titleId = uid('dialog-title');
    const body = h('div', { class: 'dialog-body' });
    const dialog = h(
      'dialog',
      { class: options.wide ? 'dialog dialog-wide' : 'dialog', 'aria-labelledby': titleId },
      h('h2', { id: titleId, class: 'dialog-title' }, title),
      body,
    );
    let done = false;
    const close = (value: T): void => {
      if (done) return;
      done = true;
      dialog.close();
      dialog.remove();
      resolve(value);
    };
    dialog.addEventListener('cancel', (e) => {
      e.preventDefault();
      close(dismissed);
    });
    build({ body, close });
    body.addEventListener('focusin', (e) => revealInBody(body, e.target as HTMLElement));
    document.body.appendChild(dialog);
    hideTooltip();
    dialog.showModal();
    // The field marked for it takes the focus, wherever it stands; else the first.
    const first =
      body.querySelector<HTMLElement>('[autofocus]') ??
      body.querySelector<HTMLElement>('input, textarea, select, button');
    first?.focus();
  });
}

export interface ConfirmOptions {
  title: string;
  message: Child;
  confirm: string; // the button's text: what it does ("Delete", "Reset identity")
  danger?: boolean;
}

export function confirmDialog(o: ConfirmOptions): Promise<boolean> {
  return openDialog<boolean>(
    o.title,
    ({ body, close }) => {
      body.append(
        h('div', { class: 'dialog-message' }, o.message),
        h(
          'div',
          { class: 'dialog-actions' },
          h('button', { type: 'button', class: 'button', onClick: () => close(false) }, 'Cancel'),
          h(
            'button',
            { type: 'button', class: o.danger ? 'button danger' : 'button primary', onClick: () => close(true) },
            o.confirm,
          ),
        ),
      );
    },
    false,
  );
}

export function promptDialog(o: {
  title: string;
  label: string;
  value?: string;
  confirm: string;
}): Promise<string | null> {
  return openDialog<string | null>(
    o.title,
    ({ body, close }) => {
      const id = uid('prompt');
      const input = h('input', { id, class: 'input', type: 'text', value: o.value ?? '', autofocus: true });
      const form = h(
        'form',
        {
          onSubmit: (e: Event) => {
            e.preventDefault();
            close(input.value);
          },
        },
        h('label', { for: id, class: 'label' }, o.label),
        input,
        h(
          'div',
          { class: 'dialog-actions' },
          h('button', { type: 'button', class: 'button', onClick: () => close(null) }, 'Cancel'),
          h('button', { type: 'submit', class: 'button primary' }, o.confirm),
        ),
      );
      body.append(form);
    },
    null,
  );
}

export interface PickerItem {
  id: string;
  title: string;
  hint?: string;
  // Set on the item pickDialog offers when nothing matches and the caller may create one.
  create?: boolean;
}

export interface PickerOptions {
  // Offered as "Create “query”" when no item matches: the chosen item then has `create` set
  // and the query as its title.
  create?: boolean;
  // While it answers a text, the items are not all known yet: it is shown under them, and
  // nothing is offered for creation.
  reading?: () => string | null;
  // Calls `again` when more items are known (the list is asked anew); answers how to stop.
  followNames?: (again: () => void) => () => void;
}

// The title with the query's characters marked, as the ranking matched them.
function markedTitle(title: string, query: string): Child[] {
  const positions = new Set(fuzzyMatch(query, title)?.positions ?? []);
  if (!positions.size) return [title];
  const out: Child[] = [];
  let run = '';
  let marked = false;
  for (let i = 0; i < title.length; i++) {
    const m = positions.has(i);
    if (m !== marked && run) {
      out.push(marked ? h('mark', { class: 'picker-mark' }, run) : run);
      run = '';
    }
    marked = m;
    run += title[i];
  }
  if (run) out.push(marked ? h('mark', { class: 'picker-mark' }, run) : run);
  return out;
}

// A searchable list in a dialog (the palette, the quick switcher): answers the chosen item.
// `items` is called with each query; it may answer a promise (results from a worker).
export function pickDialog(
  title: string,
  placeholder: string,
  items: (query: string) => PickerItem[] | Promise<PickerItem[]>,
  options: PickerOptions = {},
): Promise<PickerItem | null> {
  let stopFollowing: (() => void) | undefined;
  return openDialog<PickerItem | null>(
    title,
    ({ body, close }) => {
      const listId = uid('picker-list');
      const input = h('input', {
        class: 'input picker-input',
        type: 'text',
        placeholder,
        role: 'combobox',
        'aria-expanded': 'true',
        'aria-controls': listId,
        'aria-autocomplete': 'list',
        'aria-label': placeholder,
        autofocus: true,
      });
      const list = h('ul', { id: listId, class: 'picker-list', role: 'listbox', 'aria-label': title });
      const status = h('p', { class: 'hint picker-status', role: 'status', hidden: true });
      let shown: PickerItem[] = [];
      let selected = 0;
      let asked = 0;
      let query = '';
      const paint = (): void => {
        replace(
          list,
          shown.length === 0
            ? h('li', { class: 'picker-empty', role: 'presentation' }, 'Nothing matches')
            : shown.map((item, i) =>
                h(
                  'li',
                  {
                    id: `${listId}-${i}`,
                    class: 'picker-item',
                    role: 'option',
                    'aria-selected': i === selected ? 'true' : 'false',
                    onMousedown: (e: Event) => {
                      e.preventDefault();
                      close(item);
                    },
                  },
                  h(
                    'span',
                    { class: 'picker-title' },
                    item.create ? `Create “${visibleName(item.title)}”` : markedTitle(visibleName(item.title), query),
                  ),
                  item.hint ? h('span', { class: 'picker-hint' }, visibleName(item.hint)) : null,
                ),
              ),
        );
        if (shown.length) input.setAttribute('aria-activedescendant', `${listId}-${selected}`);
        else input.removeAttribute('aria-activedescendant');
        list.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: 'nearest' });
      };
      const update = async (): Promise<void> => {
        const ticket = ++asked;
        // Names are kept in NFC; a name typed decomposed is the same name.
        const typed = input.value.normalize('NFC');
        const found = await items(typed);
        if (ticket !== asked) return; // a later query has answered or will
        query = typed;
        const wanted = typed.trim();
        const reading = options.reading?.() ?? null;
        shown =
          !found.length && options.create && wanted && !reading ? [{ id: '', title: wanted, create: true }] : found;
        selected = 0;
        status.textContent = reading ?? '';
        status.hidden = !reading;
        paint();
      };
      stopFollowing = options.followNames?.(() => void update().catch((e) => reportError(e)));
      input.addEventListener('input', () => void update().catch((e) => reportError(e)));
      input.addEventListener('keydown', (e) => {
        if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
          e.preventDefault();
          if (!shown.length) return;
          selected = (selected + (e.key === 'ArrowDown' ? 1 : shown.length - 1)) % shown.length;
          paint();
        } else if (e.key === 'Enter') {
          e.preventDefault();
          if (shown[selected]) close(shown[selected]!);
        }
      });
      body.append(input, status, list);
      void update().catch((e) => reportError(e));
    },
    null,
  ).finally(() => stopFollowing?.());
}
