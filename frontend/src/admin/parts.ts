// The pieces the administration panels are made of: a table of the server's records, a list
// of fields, a failure line in the server's words, a command held on its button.
import { h, uid, type Child } from '../dom';
import { describeError } from '../shell';
import type { Table } from './model';

export function table(t: Table, label: string, empty: string, actions?: (row: number) => Child): HTMLElement {
  if (!t.rows.length) return h('p', { class: 'muted admin-empty' }, empty);
  return h(
    'table',
    { class: 'admin-table', 'aria-label': label },
    h(
      'thead',
      null,
      h(
        'tr',
        null,
        t.columns.map((c) => h('th', { scope: 'col' }, c)),
        actions ? h('th', { scope: 'col', 'aria-label': 'Actions' }) : null,
      ),
    ),
    h(
      'tbody',
      null,
      t.rows.map((r, i) =>
        h(
          'tr',
          null,
          r.map((c) => h('td', null, c)),
          actions ? h('td', { class: 'admin-actions' }, actions(i)) : null,
        ),
      ),
    ),
  );
}

export function fields(list: [string, string][]): HTMLElement {
  return h(
    'dl',
    { class: 'admin-fields' },
    list.flatMap(([k, v]) => [h('dt', null, k), h('dd', null, v)]),
  );
}

// A panel's failure line: the server's (or the program's) own message.
export function errorLine(): { el: HTMLElement; show(e: unknown): void; clear(): void } {
  const el = h('p', { class: 'error-text admin-error', role: 'alert' });
  return { el, show: (e) => (el.textContent = describeError(e).title), clear: () => (el.textContent = '') };
}

export type ErrorLine = ReturnType<typeof errorLine>;

// A form's or a button's command: the button held while it runs, a refusal shown in the
// server's words. `work` may show a refusal of its own and return.
export function sending(
  button: HTMLButtonElement,
  error: ErrorLine,
  still: () => boolean,
  work: () => Promise<void>,
): (e?: Event) => Promise<void> {
  return async (e) => {
    e?.preventDefault();
    error.clear();
    button.disabled = true;
    try {
      await work();
    } catch (x) {
      if (still()) error.show(x);
    } finally {
      button.disabled = false;
    }
  };
}

export function field(label: string, control: HTMLElement): HTMLElement {
  control.id ||= uid('admin');
  return h(
    'label',
    { class: 'admin-field', for: control.id },
    h('span', { class: 'admin-field-label' }, label),
    control,
  );
}
