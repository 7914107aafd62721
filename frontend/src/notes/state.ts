// What the notes screen keeps, as a record, and the changes made to it: the tabs of open pages
// in order with each one's history and the place it was left at, the tab in view, the saved
// workspace's tabs a start left unopened, the right pane's tab and the pins. The pages'
// sessions and editors live in the screen beside it, by the tab's id; nothing here touches the
// page or calls the program.
import type { TabPlace, InfoTab, Workspace } from './workspace';
import { broughtLines } from './merge';

export interface Place {
  anchor: number;
  head: number;
  top: number;
}

export interface PageTab {
  id: number;
  path: string;
  back: string[]; // the pages this tab showed before, the latest last
  forward: string[];
  // Where the person was in the page, while its editor is hidden or not made yet.
  place: Place | null;
}

// A pinned page, as this screen keeps it among the pins (which hold what they are given).
export interface Pin {
  vault: string;
  path: string;
}

export interface Pins {
  pinned: Pin[];
  favorites: unknown[];
}

export interface NotesState {
  tabs: PageTab[];
  active: number; // -1: none
  // The saved workspace's tabs a start did not open (past the most it opens), either side of
  // the opened ones: saved again with them, and listed with them to open when chosen.
  later: { before: TabPlace[]; after: TabPlace[] };
  info: InfoTab;
  pins: Pins;
  lastId: number;
}

export const initialState = (): NotesState => ({
  tabs: [],
  active: -1,
  later: { before: [], after: [] },
  info: 'outline',
  pins: { pinned: [], favorites: [] },
  lastId: 0,
});

export type Action =
  | { type: 'opened'; path: string; at?: number } // a new tab, before the tab at `at` (else last)
  | { type: 'activated'; index: number; leaving?: Place | null } // with where the tab left was
  | { type: 'closed'; index: number }
  // The tab shows another page; back and forward take the page from the history first.
  | { type: 'navigated'; id: number; path: string; how: 'open' | 'back' | 'forward' }
  | { type: 'historyTaken'; id: number; step: -1 | 1 }
  | { type: 'historyGiven'; id: number; step: -1 | 1; path: string } // a move that did not happen
  | { type: 'renamedHere'; from: string; to: string } // a page or a folder, renamed in the tree
  | { type: 'moved'; id: number; path: string } // the tab's page, renamed by a sync
  | { type: 'restored'; tabs: TabPlace[]; later: { before: TabPlace[]; after: TabPlace[] } }
  | { type: 'vaultClosed' }
  | { type: 'info'; info: InfoTab }
  | { type: 'pins'; pins: Pins };

const withTab = (s: NotesState, id: number, change: (t: PageTab) => PageTab): NotesState => ({
  ...s,
  tabs: s.tabs.map((t) => (t.id === id ? change(t) : t)),
});

const placeOf = (t: TabPlace): Place => ({ anchor: t.anchor, head: t.head, top: t.top });

// The workspace's tab a start left unopened, taken out of the kept ones.
function takeLater(later: NotesState['later'], path: string): { later: NotesState['later']; taken: TabPlace | null } {
  for (const side of ['before', 'after'] as const) {
    const i = later[side].findIndex((t) => t.path === path);
    if (i >= 0) return { later: { ...later, [side]: later[side].filter((_, k) => k !== i) }, taken: later[side][i]! };
  }
  return { later, taken: null };
}

export function reduce(s: NotesState, a: Action): NotesState {
  switch (a.type) {
    case 'opened': {
      const at = a.at ?? s.tabs.length;
      // A tab the start left unopened comes back where the person was in it.
      const { later, taken } = takeLater(s.later, a.path);
      const tab: PageTab = {
        id: s.lastId + 1,
        path: a.path,
        back: [],
        forward: [],
        place: taken ? placeOf(taken) : null,
      };
      return {
        ...s,
        lastId: tab.id,
        later,
        tabs: [...s.tabs.slice(0, at), tab, ...s.tabs.slice(at)],
        active: at <= s.active ? s.active + 1 : s.active,
      };
    }
    case 'activated': {
      const leaving = s.tabs[s.active];
      const next =
        leaving && s.active !== a.index && a.leaving ? withTab(s, leaving.id, (t) => ({ ...t, place: a.leaving! })) : s;
      return { ...next, active: a.index };
    }
    case 'closed': {
      if (!s.tabs[a.index]) return s;
      const tabs = s.tabs.filter((_, k) => k !== a.index);
      const active = s.active > a.index ? s.active - 1 : s.active === a.index || !tabs.length ? -1 : s.active;
      return { ...s, tabs, active };
    }
    case 'navigated':
      return withTab(s, a.id, (t) => ({
        ...t,
        path: a.path,
        place: null,
        back: a.how === 'back' ? t.back : [...t.back, t.path],
        forward: a.how === 'back' ? [...t.forward, t.path] : a.how === 'open' ? [] : t.forward,
      }));
    case 'historyTaken':
      return withTab(s, a.id, (t) =>
        a.step < 0 ? { ...t, back: t.back.slice(0, -1) } : { ...t, forward: t.forward.slice(0, -1) },
      );
    case 'historyGiven':
      return withTab(s, a.id, (t) =>
        a.step < 0 ? { ...t, back: [...t.back, a.path] } : { ...t, forward: [...t.forward, a.path] },
      );
    case 'renamedHere':
      return {
        ...s,
        tabs: s.tabs.map((t) =>
          t.path === a.from
            ? { ...t, path: a.to }
            : t.path.startsWith(a.from + '/')
              ? { ...t, path: a.to + t.path.slice(a.from.length) }
              : t,
        ),
      };
    case 'moved':
      return withTab(s, a.id, (t) => ({ ...t, path: a.path }));
    case 'restored': {
      let next: NotesState = { ...s, later: a.later };
      for (const t of a.tabs) {
        next = reduce(next, { type: 'opened', path: t.path });
        next = withTab(next, next.lastId, (tab) => ({ ...tab, place: placeOf(t) }));
      }
      return next;
    }
    case 'vaultClosed':
      return { ...s, tabs: [], active: -1, later: { before: [], after: [] } };
    case 'info':
      return { ...s, info: a.info };
    case 'pins':
      return { ...s, pins: a.pins };
  }
}

// Reading the record ------------------------------------------------------------------------

export const activeTab = (s: NotesState): PageTab | undefined => s.tabs[s.active];

export const indexOf = (s: NotesState, id: number): number => s.tabs.findIndex((t) => t.id === id);

export const tabOf = (s: NotesState, id: number): PageTab | undefined => s.tabs.find((t) => t.id === id);

export const tabShowing = (s: NotesState, path: string): number => s.tabs.findIndex((t) => t.path === path);

// The tab the keys move to from the one in view, round the ends.
export const cycled = (s: NotesState, step: number): number => (s.active + step + s.tabs.length) % s.tabs.length;

export function canGo(s: NotesState, step: -1 | 1): boolean {
  const tab = activeTab(s);
  return !!tab && (step < 0 ? tab.back : tab.forward).length > 0;
}

// Where back or forward leads: the page, and the other tab that already shows it (else -1).
export function historyTarget(s: NotesState, step: -1 | 1): { path: string; other: number } | null {
  const tab = activeTab(s);
  const list = tab ? (step < 0 ? tab.back : tab.forward) : [];
  const path = list[list.length - 1];
  if (!tab || path === undefined) return null;
  return { path, other: s.tabs.findIndex((t) => t !== tab && t.path === path) };
}

// The workspace as it is saved: the tabs a start left unopened either side of the open ones,
// the tab in view with the place its editor shows now.
export function workspaceOf(s: NotesState, shownPlace: Place | null, folders: string[]): Workspace {
  const open = new Set(s.tabs.map((t) => t.path));
  const before = s.later.before.filter((t) => !open.has(t.path));
  const after = s.later.after.filter((t) => !open.has(t.path));
  const opened = s.tabs.map((t, i) => {
    const place = (i === s.active && shownPlace ? shownPlace : t.place) ?? { anchor: 0, head: 0, top: 0 };
    return { path: t.path, anchor: place.anchor, head: place.head, top: place.top };
  });
  return {
    tabs: [...before, ...opened, ...after],
    active: s.active < 0 ? -1 : before.length + s.active,
    folders,
    info: s.info,
  };
}

export const hasLater = (s: NotesState): boolean => s.later.before.length + s.later.after.length > 0;

// Every tab, those a start left unopened too, in their order, for the list of open pages.
export function allTabs(s: NotesState, query: string): { path: string; hint: string }[] {
  const open = new Set(s.tabs.map((t) => t.path));
  const all = [...s.later.before.map((t) => t.path), ...s.tabs.map((t) => t.path), ...s.later.after.map((t) => t.path)];
  const active = activeTab(s)?.path;
  const q = query.trim().toLowerCase();
  return all
    .filter((p) => !q || p.toLowerCase().includes(q))
    .map((p) => ({ path: p, hint: p === active ? `${p} · shown` : open.has(p) ? p : `${p} · not opened yet` }));
}

// Pins ---------------------------------------------------------------------------------------

const isPin = (p: unknown): p is Pin =>
  !!p && typeof p === 'object' && typeof (p as Pin).vault === 'string' && typeof (p as Pin).path === 'string';

// pins_get's or pins_put's answer: the pins this screen reads, the favorites kept as they are.
export const pinsRead = (got: { pinned: unknown[]; favorites: unknown[] }): Pins => ({
  pinned: got.pinned.filter(isPin),
  favorites: got.favorites,
});

export const pinsHere = (s: NotesState, vault: string | undefined): Pin[] =>
  s.pins.pinned.filter((p) => p.vault === vault);

// The pins with the page pinned, or unpinned when it was.
export function pinToggled(pins: Pins, vault: string, path: string): Pins {
  const same = (p: Pin) => p.vault === vault && p.path === path;
  return {
    pinned: pins.pinned.some(same) ? pins.pinned.filter((p) => !same(p)) : [...pins.pinned, { vault, path }],
    favorites: pins.favorites,
  };
}

// Pages ----------------------------------------------------------------------------------------

// A page is edited as text; any other file is shown.
export const isTextPage = (path: string, name: string): boolean =>
  /\.(md|txt|markdown)$/i.test(path) || !/\.[A-Za-z0-9]+$/.test(name);

// The text of a file read as a page: a text type's, or the bytes of a file whose ending names
// no type the program knows ("Plan v2.1", made before a name for a page always got ".md")
// when they are UTF-8 text; null for any other file.
export function pageText(f: { text?: string; bytesBase64?: string; mime: string }): string | null {
  if (typeof f.text === 'string') return f.text;
  if (f.mime !== 'application/octet-stream') return null;
  const raw = atob(f.bytesBase64 ?? '');
  if (raw.includes('\0')) return null;
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(Uint8Array.from(raw, (c) => c.charCodeAt(0)));
  } catch {
    return null;
  }
}

// The pages the quick switcher offers: none in a hidden folder or hidden itself.
export const switchable = (entries: { path: string; isDir: boolean }[]): string[] =>
  entries.filter((e) => !e.isDir && !e.path.split('/').some((p) => p.startsWith('.'))).map((e) => e.path);

export function todayText(now: Date): string {
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
}

export function dailyPath(date: string): string {
  return `Daily/${date}.md`;
}

// A server's merge, marked in a tab ------------------------------------------------------------

export interface MergeMarks {
  // The text shown before the last reload from elsewhere, until a merge claims it or a sync
  // says there was none.
  reloadedFrom: string | null;
  // The merge the tab shows marked: the text before it, and whether its lines are marked yet
  // (the merged text may not have come in yet).
  merge: { key: string; before: string; marked: boolean } | null;
}

// What a tab's marks become when told of the unseen merge `m` of its page (or of none), at a
// sync or with the page just reloaded, the editor showing `shown`: the lines to mark, [] to
// clear the marks, null to leave them.
export function mergeMarked(
  t: MergeMarks,
  m: { path: string; rev: number } | null,
  shown: string,
  reloaded: boolean,
): { next: MergeMarks; lines: number[] | null } {
  if (!m) {
    // A sync that names no merge of the page: the reload before it was a plain change.
    return { next: { merge: null, reloadedFrom: reloaded ? t.reloadedFrom : null }, lines: t.merge ? [] : null };
  }
  const key = `${m.path}\n${m.rev}`;
  let merge = t.merge;
  if (merge?.key !== key) {
    // Told of the merge after its text came in, or before: then the text shown is the one
    // the merge started from, and the marks wait for the merged text.
    const came = t.reloadedFrom;
    merge = { key, before: came ?? shown, marked: false };
    if (came === null && !reloaded) return { next: { merge, reloadedFrom: null }, lines: null };
  } else if (merge.marked || !reloaded) return { next: t, lines: null };
  return { next: { merge: { ...merge, marked: true }, reloadedFrom: null }, lines: broughtLines(merge.before, shown) };
}
