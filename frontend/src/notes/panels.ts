// The open page's side panels: its outline, the pages that link to it, its properties.
import { visibleName } from '../names';
import { h, replace } from '../dom';
import { showError } from '../shell';
import type { NotesContext } from './context';
import { headings, type Heading } from './outline';
import { WindowedList } from '../windowed_list';
import { readFields, setField, type Field, type FieldValue } from './frontmatter';
import type { Backlink } from './backlinks';
import { markedText } from './marks';

const OUTLINE_ROW = 26;
const outlines = new WeakMap<
  HTMLElement,
  { view: WindowedList<Heading>; scroller: HTMLElement; ctx: NotesContext; path: string | null }
>();

// A virtual list: a long page has thousands of headings, and laying out a button for each
// would hold up the page's opening.
export function paintOutline(el: HTMLElement, ctx: NotesContext | null): void {
  const s = ctx?.activeSession();
  if (!ctx || !s) return void (outlines.delete(el), replace(el, h('p', { class: 'muted' }, 'No page is open.')));
  const list = headings(s.text);
  if (list.length === 0)
    return void (outlines.delete(el), replace(el, h('p', { class: 'muted' }, 'This page has no headings.')));
  let held = outlines.get(el);
  if (!held) {
    const spacer = h('ul', { class: 'outline', 'aria-label': 'Outline', onKeydown: (e: KeyboardEvent) => step(e) });
    const scroller = h('div', { class: 'outline-scroll' }, spacer);
    replace(el, scroller);
    const shown: WindowedList<Heading> = new WindowedList<Heading>({
      scroller,
      host: spacer,
      heights: { fixed: OUTLINE_ROW },
      overscan: 8 * OUTLINE_ROW,
      render: (hd, i) =>
        h(
          'li',
          { 'aria-setsize': String(shown.length), 'aria-posinset': String(i + 1), dataset: { index: String(i) } },
          h(
            'button',
            {
              type: 'button',
              class: 'link-button',
              style: { paddingLeft: (hd.level - 1) * 12 + 'px' },
              title: visibleName(hd.text),
              dataset: { line: String(hd.line) },
              onClick: () => held!.ctx.gotoLine(hd.line),
            },
            hd.text ? markedText(hd.text, true) : '(untitled heading)',
          ),
        ),
    });
    // Up and down move through every heading, drawn or not.
    const step = (e: KeyboardEvent) => {
      if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
      const at = Number((e.target as HTMLElement).closest('li')?.dataset.index ?? -1);
      const to = Math.max(0, Math.min(shown.length - 1, at + (e.key === 'ArrowDown' ? 1 : -1)));
      e.preventDefault();
      shown.scrollTo(to);
      shown.row(to)?.querySelector('button')?.focus();
    };
    held = { view: shown, scroller, ctx, path: null };
    outlines.set(el, held);
  }
  held.ctx = ctx;
  // Another page's outline starts at its top; the same page's keeps its place as it changes.
  const path = ctx.activePath();
  if (held.path !== path) held.scroller.scrollTop = 0;
  held.path = path;
  held.view.set(list);
}

// `reading`: the vault's pages are still being read, so the links found are a part only.
export function paintBacklinks(
  el: HTMLElement,
  ctx: NotesContext | null,
  links: Backlink[] | null,
  reading = false,
): void {
  if (!ctx || !ctx.activePath()) return replace(el, h('p', { class: 'muted' }, 'No page is open.'));
  if (links === null) return replace(el, h('p', { class: 'muted' }, "Reading the vault's links…"));
  const partial = reading
    ? h('p', { class: 'muted backlinks-reading', role: 'status' }, `Reading pages… ${links.length} so far`)
    : null;
  if (links.length === 0) return replace(el, partial ?? h('p', { class: 'muted' }, 'No page links here.'));
  replace(
    el,
    partial,
    h(
      'ul',
      { class: 'backlinks', 'aria-label': 'Pages linking here' },
      links.map((b) =>
        h(
          'li',
          null,
          h(
            'button',
            {
              type: 'button',
              class: 'backlink',
              dataset: { path: b.from },
              onClick: () => void ctx.openPage(b.from, b.line),
            },
            h('span', { class: 'backlink-page' }, visibleName(b.from.replace(/\.md$/, ''))),
            h('span', { class: 'backlink-context' }, markedText(b.context)),
          ),
        ),
      ),
    ),
  );
}

function fieldInput(f: Field, commit: (v: FieldValue | null) => void, label: string): HTMLElement {
  if (f.kind === 'other') {
    return h('pre', { class: 'prop-raw', 'aria-label': label }, String(f.value));
  }
  if (f.kind === 'bool') {
    return h('input', {
      type: 'checkbox',
      class: 'prop-check',
      checked: f.value === true,
      'aria-label': label,
      onChange: (e: Event) => commit((e.target as HTMLInputElement).checked),
    });
  }
  const value = Array.isArray(f.value) ? f.value.join(', ') : String(f.value);
  return h('input', {
    type: f.kind === 'number' ? 'number' : 'text',
    class: 'input prop-input',
    value,
    'aria-label': label,
    title: f.kind === 'list' ? 'Items separated by commas' : undefined,
    onChange: (e: Event) => {
      const text = (e.target as HTMLInputElement).value;
      if (f.kind === 'list')
        commit(
          text
            .split(',')
            .map((s) => s.trim())
            .filter(Boolean),
        );
      else if (f.kind === 'number') commit(text.trim() === '' ? '' : Number(text));
      else commit(text);
    },
  });
}

export function paintProperties(el: HTMLElement, ctx: NotesContext | null): void {
  const s = ctx?.activeSession();
  if (!ctx || !s) return replace(el, h('p', { class: 'muted' }, 'No page is open.'));
  const fields = readFields(s.text);
  const set = (key: string, v: FieldValue | null) => {
    const current = ctx.activeSession();
    if (!current) return;
    ctx.editActive(setField(current.text, key, v));
    paintProperties(el, ctx);
  };
  const keyInput = h('input', {
    class: 'input',
    type: 'text',
    placeholder: 'Name',
    'aria-label': 'New property name',
  }) as HTMLInputElement;
  const valueInput = h('input', {
    class: 'input',
    type: 'text',
    placeholder: 'Value',
    'aria-label': 'New property value',
  }) as HTMLInputElement;
  replace(
    el,
    fields.length === 0 ? h('p', { class: 'muted' }, 'This page has no properties.') : null,
    h(
      'dl',
      { class: 'props' },
      fields.map((f) => [
        h('dt', { class: 'prop-key' }, f.key),
        h(
          'dd',
          { class: 'prop-value', dataset: { key: f.key } },
          fieldInput(f, (v) => set(f.key, v), `Property ${f.key}`),
          f.kind === 'other'
            ? null
            : h(
                'button',
                {
                  type: 'button',
                  class: 'icon-button',
                  'aria-label': `Remove property ${f.key}`,
                  title: 'Remove',
                  onClick: () => set(f.key, null),
                },
                '×',
              ),
        ),
      ]),
    ),
    h(
      'form',
      {
        class: 'prop-add',
        onSubmit: (e: Event) => {
          e.preventDefault();
          const key = keyInput.value.trim();
          if (!key) return;
          if (fields.some((f) => f.key === key))
            return showError(new Error(`The page already has a property “${key}”`), 'Add property');
          const raw = valueInput.value.trim();
          set(
            key,
            /^(true|false)$/.test(raw)
              ? raw === 'true'
              : raw.startsWith('[')
                ? raw
                    .slice(1, -1)
                    .split(',')
                    .map((x) => x.trim())
                    .filter(Boolean)
                : raw,
          );
        },
      },
      keyInput,
      valueInput,
      h('button', { type: 'submit', class: 'button small' }, 'Add'),
    ),
  );
}
