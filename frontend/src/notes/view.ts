// The notes screen's parts as drawn: the panel tab lists, a page's tab, the page's banner, the
// vault switcher, the pins and a file shown, not edited. Each is built from what it shows and
// the handlers it calls; the screen decides when.
import { h, uid } from '../dom';
import { errorText } from '../errors';
import { visibleName } from '../names';
import { basename } from '../links';
import type { FileView, VaultInfo } from '../commands.gen';
import type { PageSession } from './save';
import { shownName } from './tree_view';
import { vaultBadges } from './vaults';
import type { Pin } from './state';
import { imageUrl } from './images';

export const emptyState = (text: string): HTMLElement => h('div', { class: 'empty-state' }, h('p', null, text));

export const NO_PAGE_TEXT = 'Open a page from the tree, or press Ctrl+P to find one.';

export function tablist<T extends string>(
  label: string,
  names: readonly T[],
  titles: Record<T, string>,
  pick: (n: T) => void,
) {
  const id = uid('tabs');
  const buttons = new Map<T, HTMLButtonElement>();
  const el = h('div', { class: 'panel-tabs', role: 'tablist', 'aria-label': label });
  const select = (n: T, focus = false) => {
    for (const [name, b] of buttons) {
      b.setAttribute('aria-selected', String(name === n));
      b.tabIndex = name === n ? 0 : -1;
    }
    if (focus) buttons.get(n)!.focus();
    pick(n);
  };
  names.forEach((n, i) => {
    const b = h(
      'button',
      {
        type: 'button',
        role: 'tab',
        id: `${id}-${n}`,
        class: 'panel-tab',
        dataset: { tab: n },
        'aria-controls': `${id}-${n}-panel`,
        onClick: () => select(n),
        onKeydown: (e: KeyboardEvent) => {
          if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
            e.preventDefault();
            select(names[(i + (e.key === 'ArrowRight' ? 1 : names.length - 1)) % names.length]!, true);
          }
        },
      },
      titles[n],
    ) as HTMLButtonElement;
    buttons.set(n, b);
    el.appendChild(b);
  });
  const panel = (n: T, body: HTMLElement) =>
    h(
      'div',
      {
        role: 'tabpanel',
        id: `${id}-${n}-panel`,
        class: 'panel-body',
        'aria-labelledby': `${id}-${n}`,
        dataset: { panel: n },
      },
      body,
    );
  return { el, select, panel, buttons };
}

// What a page's tab shows: it is drawn again only when this changed (a save changes none mostly).
export const tabKey = (path: string, s: PageSession | null, active: boolean): string =>
  `${path}|${s?.state ?? 'file'}|${s?.dirty ?? false}|${active}`;

export function pageTab(
  path: string,
  s: PageSession | null,
  active: boolean,
  on: { show: () => void; step: (by: 1 | -1) => void; close: () => void },
): HTMLElement {
  const mark = s?.state === 'conflict' ? ' ⚠' : s && (s.dirty || s.state === 'saving') ? ' •' : '';
  return h(
    'div',
    { class: 'page-tab' + (active ? ' active' : ''), dataset: { path, state: s?.state ?? 'file' } },
    h(
      'button',
      {
        type: 'button',
        role: 'tab',
        class: 'page-tab-title',
        'aria-selected': String(active),
        tabindex: active ? '0' : '-1',
        title: visibleName(path),
        onClick: on.show,
        onKeydown: (e: KeyboardEvent) => {
          if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
            e.preventDefault();
            on.step(e.key === 'ArrowRight' ? 1 : -1);
          }
        },
      },
      shownName(basename(path)) + mark,
    ),
    h(
      'button',
      {
        type: 'button',
        class: 'icon-button page-tab-close',
        'aria-label': `Close ${visibleName(basename(path))}`,
        onClick: on.close,
      },
      '×',
    ),
  );
}

// The banner's state as drawn: it is drawn again only when this changed.
export function bannerKey(
  active: number,
  s: PageSession | null | undefined,
  mergeRev: number | null,
  marked: boolean,
): string {
  return s
    ? `${active}|${s.state}|${!!s.conflict}|${s.deleted}|${s.changedElsewhere}|${s.lastError?.message ?? ''}|${mergeRev ?? ''}|${marked}`
    : '';
}

export function bannerParts(
  s: PageSession,
  merge: { marked: boolean } | null,
  on: { merge: () => void; seen: () => void },
): (HTMLElement | string)[] {
  const parts: (HTMLElement | string)[] = [];
  if (s.conflict) {
    parts.push(
      h(
        'span',
        { class: 'banner-text' },
        'This page changed elsewhere since you opened it. Your text is kept here; nothing was overwritten.',
      ),
      h(
        'button',
        { type: 'button', class: 'button small primary', dataset: { action: 'merge' }, onClick: on.merge },
        'Compare and choose…',
      ),
    );
  } else if (s.deleted) {
    parts.push(
      h('span', { class: 'banner-text' }, 'This page was deleted elsewhere; your text is saved as a new page.'),
    );
  } else if (s.changedElsewhere) {
    parts.push(
      h(
        'span',
        { class: 'banner-text' },
        'This page changed elsewhere while you were editing. Your next save will ask which version to keep.',
      ),
    );
  } else if (s.state === 'error') {
    parts.push(
      h(
        'span',
        { class: 'banner-text' },
        `Not saved: ${errorText(s.lastError, { code: true })}. Your text is kept and saving is tried again.`,
      ),
      h('button', { type: 'button', class: 'button small', onClick: () => void s.flush() }, 'Try now'),
    );
  } else if (merge) {
    parts.push(
      h(
        'span',
        { class: 'banner-text' },
        merge.marked
          ? 'This page was changed here and on another device: the server merged both edits. The lines the other edit brought are marked.'
          : 'This page was changed here and on another device: the server merged both edits.',
      ),
      h(
        'button',
        { type: 'button', class: 'button small', dataset: { action: 'merge-seen' }, onClick: on.seen },
        'Seen',
      ),
    );
  }
  const status = s.state === 'saving' ? 'Saving…' : s.state === 'dirty' ? 'Edited' : s.state === 'saved' ? 'Saved' : '';
  parts.push(h('span', { class: 'save-state', dataset: { state: s.state } }, status));
  return parts;
}

export function switcherButton(v: VaultInfo | null, pick: () => void): HTMLElement {
  return h(
    'button',
    {
      type: 'button',
      class: 'vault-button',
      'aria-haspopup': 'dialog',
      title: 'Switch vault (Ctrl+Shift+O)',
      onClick: pick,
    },
    h('span', { class: 'vault-name' }, v ? visibleName(String(v.name || v.id)) : 'No vault'),
    v
      ? vaultBadges(v).map((b) => h('span', { class: 'badge', title: b.title, dataset: { badge: b.text } }, b.text))
      : null,
  );
}

export function pinsList(here: Pin[], open: (path: string) => void): HTMLElement[] {
  if (here.length === 0) return [];
  return [
    h('h3', { class: 'pins-title', id: 'notes-pins-title' }, 'Pinned'),
    h(
      'ul',
      { class: 'pins-list', 'aria-labelledby': 'notes-pins-title' },
      here.map((p) =>
        h(
          'li',
          null,
          h(
            'button',
            { type: 'button', class: 'link-button pin', dataset: { path: p.path }, onClick: () => open(p.path) },
            shownName(basename(p.path)),
          ),
        ),
      ),
    ),
  ];
}

// A file that is not a page, as its tab shows it: a picture, its text, or what it is.
export function fileView(path: string, f: FileView, openOutside: () => void): HTMLElement {
  const picture = imageUrl(f);
  if (picture)
    return h(
      'div',
      { class: 'file-view' },
      h('img', { class: 'file-image', alt: visibleName(basename(path)), src: picture }),
    );
  if (typeof f.text === 'string') return h('pre', { class: 'file-text' }, f.text);
  return h(
    'div',
    { class: 'file-view' },
    h('p', null, `“${visibleName(basename(path))}” (${f.mime}, ${f.entry.size} bytes) cannot be shown here.`),
    h('button', { type: 'button', class: 'button', onClick: openOutside }, 'Open with another program'),
  );
}

export const openError = (what: 'page' | 'file', error: unknown): HTMLElement =>
  h('p', { class: 'page-error', role: 'alert' }, `This ${what} cannot be opened: ${errorText(error, { code: true })}`);
