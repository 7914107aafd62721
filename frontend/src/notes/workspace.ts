// What the notes screen had open in each vault: its tabs in order with each one's cursor and
// the place it was scrolled to, the active tab, the tree's open folders and the right pane's
// tab. Kept in the settings under one key, by vault, so that it comes back at the next start.
import { ancestors } from './tree';

export const WORKSPACE_KEY = 'notesWorkspace';
export const INFO_TABS = ['outline', 'backlinks', 'properties'] as const;
export type InfoTab = (typeof INFO_TABS)[number];

export interface TabPlace {
  path: string;
  anchor: number; // the selection, as document offsets
  head: number;
  top: number; // the document offset at the top of the view
}

export interface Workspace {
  tabs: TabPlace[];
  active: number; // -1: none
  folders: string[];
  info: InfoTab;
}

// A settings file is the user's to edit and older builds wrote none: anything that is not
// a workspace reads as none, and the parts that are sound are kept.
export function readWorkspace(raw: unknown): Workspace | null {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  const offset = (v: unknown) => (typeof v === 'number' && Number.isInteger(v) && v >= 0 ? v : 0);
  const tabs: TabPlace[] = [];
  const seen = new Set<string>();
  for (const t of Array.isArray(r.tabs) ? r.tabs : []) {
    if (!t || typeof t !== 'object') continue;
    const o = t as Record<string, unknown>;
    if (typeof o.path !== 'string' || !o.path || seen.has(o.path)) continue;
    seen.add(o.path);
    tabs.push({ path: o.path, anchor: offset(o.anchor), head: offset(o.head), top: offset(o.top) });
  }
  const folders = Array.isArray(r.folders)
    ? [...new Set(r.folders.filter((f): f is string => typeof f === 'string' && f !== ''))]
    : [];
  const active =
    typeof r.active === 'number' && Number.isInteger(r.active) && r.active >= 0 && r.active < tabs.length
      ? r.active
      : tabs.length
        ? 0
        : -1;
  const info = (INFO_TABS as readonly unknown[]).includes(r.info) ? (r.info as InfoTab) : 'outline';
  return { tabs, active, folders, info };
}

// The workspace as it can come back: tabs whose page is gone close quietly (the active one
// passes to its right-hand neighbour, as closing it would), and so do folders.
export function restorable(
  ws: Workspace,
  exists: (path: string) => boolean,
  isFolder: (path: string) => boolean,
): Workspace {
  const kept = ws.tabs.map((t, i) => ({ t, i })).filter((x) => exists(x.t.path));
  let active = kept.findIndex((x) => x.i >= ws.active);
  if (active < 0) active = kept.length - 1;
  return { tabs: kept.map((x) => x.t), active, folders: ws.folders.filter(isFolder), info: ws.info };
}

// The workspace as it can come back among the vault's files: a folder is there when it is
// listed or holds a file.
export function restorableIn(ws: Workspace, entries: readonly { path: string; isDir: boolean }[]): Workspace {
  const files = new Set<string>();
  const folders = new Set<string>();
  for (const e of entries) {
    if (e.isDir) folders.add(e.path.replace(/\/+$/, ''));
    else files.add(e.path);
    for (const a of ancestors(e.path)) folders.add(a);
  }
  return restorable(
    ws,
    (p) => files.has(p),
    (f) => folders.has(f),
  );
}

// The settings value with one vault's workspace replaced; the other vaults' stay as stored.
export function withWorkspace(stored: unknown, vault: string, ws: Workspace): Record<string, unknown> {
  const all =
    stored && typeof stored === 'object' && !Array.isArray(stored) ? { ...(stored as Record<string, unknown>) } : {};
  all[vault] = ws;
  return all;
}

export function sameWorkspace(a: Workspace | null, b: Workspace | null): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

// The most tabs a start brings back. Each costs little until shown, but nobody finds a page
// among hundreds of tabs; the others stay in the workspace, listed with the open tabs, and
// open as before when chosen.
export const MOST_TABS_RESTORED = 100;

export interface RestoredTabs {
  before: TabPlace[]; // kept, not opened, to the left of the opened ones
  tabs: TabPlace[]; // opened
  after: TabPlace[]; // kept, not opened, to their right
  active: number; // in `tabs`; -1: none
}

// The run of at most `most` tabs around the active one that is opened; the order of them all
// stays as it was, so the workspace saved next holds the same tabs in the same order.
export function tabsToOpen(tabs: TabPlace[], active: number, most = MOST_TABS_RESTORED): RestoredTabs {
  if (tabs.length <= most) return { before: [], tabs, after: [], active };
  const start = Math.max(0, Math.min(active - Math.floor(most / 2), tabs.length - most));
  return {
    before: tabs.slice(0, start),
    tabs: tabs.slice(start, start + most),
    after: tabs.slice(start + most),
    active: active < 0 ? -1 : active - start,
  };
}
