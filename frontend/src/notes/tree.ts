// The vault's files as a tree of folders, flattened into the rows a virtual list shows.
import type { FileEntry } from '../commands.gen';
import { basename, dirname } from '../links';
import { WIKI_BREAKING } from './page_link';

export interface TreeNode {
  path: string; // "" for the root
  name: string;
  isDir: boolean;
  entry?: FileEntry;
  children: TreeNode[];
}

export interface Row {
  node: TreeNode;
  depth: number;
  expanded: boolean;
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

// Folders first, then by name as a person reads numbers ("2" before "10").
function byFolderThenName(a: TreeNode, b: TreeNode): number {
  if (a.isDir !== b.isDir) return a.isDir ? -1 : 1;
  return collator.compare(a.name, b.name) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
}

// Hidden files (".keep" that marks an empty folder among them) are left out; the folders
// they sit in stay.
export function buildTree(entries: FileEntry[]): TreeNode {
  const root: TreeNode = { path: '', name: '', isDir: true, children: [] };
  const folders = new Map<string, TreeNode>([['', root]]);
  const folder = (path: string): TreeNode => {
    const known = folders.get(path);
    if (known) return known;
    const node: TreeNode = { path, name: basename(path), isDir: true, children: [] };
    folders.set(path, node);
    folder(dirname(path)).children.push(node);
    return node;
  };
  for (const e of entries) {
    const path = e.path.replace(/\/+$/, '');
    if (!path) continue;
    const hidden = basename(path).startsWith('.');
    if (e.isDir) {
      if (!hidden) folder(path).entry = e;
      continue;
    }
    const parent = dirname(path);
    if (parent.split('/').some((s) => s.startsWith('.'))) continue;
    const home = folder(parent);
    if (!hidden) home.children.push({ path, name: basename(path), isDir: false, entry: e, children: [] });
  }
  const sort = (n: TreeNode) => {
    n.children.sort(byFolderThenName);
    for (const c of n.children) if (c.isDir) sort(c);
  };
  sort(root);
  return root;
}

export function visibleRows(root: TreeNode, expanded: ReadonlySet<string>): Row[] {
  const rows: Row[] = [];
  const walk = (n: TreeNode, depth: number) => {
    for (const c of n.children) {
      const open = c.isDir && expanded.has(c.path);
      rows.push({ node: c, depth, expanded: open });
      if (open) walk(c, depth + 1);
    }
  };
  walk(root, 0);
  return rows;
}

// The folders to open so that `path` shows.
export function ancestors(path: string): string[] {
  const out: string[] = [];
  for (let d = dirname(path); d; d = dirname(d)) out.unshift(d);
  return out;
}

// The open folders after `from` was renamed or moved to `to`: it and the folders in it stay
// open under their new paths, after the others (the order the workspace saves them in).
export function renamedFolders(open: ReadonlySet<string>, from: string, to: string): Set<string> {
  const out = new Set(open);
  for (const f of open) {
    if (f === from || f.startsWith(from + '/')) {
      out.delete(f);
      out.add(to + f.slice(from.length));
    }
  }
  return out;
}

// Where a file dropped on a row goes: into that row's folder, or beside that file. None when
// nothing would move or a folder would land inside itself.
export function dropTarget(from: string, onto: TreeNode | null): string | null {
  const folder = onto === null ? '' : onto.isDir ? onto.path : dirname(onto.path);
  const to = folder ? folder + '/' + basename(from) : basename(from);
  if (to === from) return null;
  if (folder === from || folder.startsWith(from + '/')) return null;
  return to;
}

// A page's file name for a name typed for it: any ending but ".md" ("Plan v2.1", "photo.png")
// is part of the name, or the page would be a file no search, link or task reads.
export function pageFileName(name: string): string {
  return /\.md$/i.test(name) ? name : name + '.md';
}

// A rename within the same folder: a page stays a page; another file keeps what is typed.
// Names are compared with the stored paths, which are all in NFC.
export function renamedPath(path: string, name: string, isDir: boolean): string | null {
  const clean = name.trim().normalize('NFC');
  if (!clean || clean.includes('/') || clean === '.' || clean === '..') return null;
  const withExt = !isDir && /\.md$/i.test(path) ? pageFileName(clean) : clean;
  const folder = dirname(path);
  return folder ? folder + '/' + withExt : withExt;
}

// A new page's path in a folder: "Untitled.md", then "Untitled 2.md" … that are free.
export function freshPath(folder: string, taken: (path: string) => boolean, stem = 'Untitled', ext = '.md'): string {
  for (let n = 1; ; n++) {
    const name = n === 1 ? stem + ext : `${stem} ${n}${ext}`;
    const path = folder ? folder + '/' + name : name;
    if (!taken(path)) return path;
  }
}

export type TreeKey = 'ArrowUp' | 'ArrowDown' | 'Home' | 'End' | 'PageUp' | 'PageDown' | 'ArrowLeft' | 'ArrowRight';

export interface KeyResult {
  focus: number;
  toggle?: string; // a folder to open or close
}

// Keys of a tree view: arrows move, Right opens a folder or steps into it, Left closes it
// or steps to its folder.
export function treeKey(rows: Row[], focus: number, key: TreeKey, page = 20): KeyResult {
  if (rows.length === 0) return { focus: -1 };
  const at = Math.min(Math.max(focus, 0), rows.length - 1);
  const row = rows[at]!;
  switch (key) {
    case 'ArrowUp':
      return { focus: Math.max(0, at - 1) };
    case 'ArrowDown':
      return { focus: Math.min(rows.length - 1, at + 1) };
    case 'Home':
      return { focus: 0 };
    case 'End':
      return { focus: rows.length - 1 };
    case 'PageUp':
      return { focus: Math.max(0, at - page) };
    case 'PageDown':
      return { focus: Math.min(rows.length - 1, at + page) };
    case 'ArrowRight':
      if (!row.node.isDir) return { focus: at };
      if (!row.expanded) return { focus: at, toggle: row.node.path };
      return { focus: at + 1 < rows.length && rows[at + 1]!.depth > row.depth ? at + 1 : at };
    case 'ArrowLeft': {
      if (row.node.isDir && row.expanded) return { focus: at, toggle: row.node.path };
      for (let i = at - 1; i >= 0; i--) if (rows[i]!.depth < row.depth) return { focus: i };
      return { focus: at };
    }
  }
}

export type Placed = { path: string; folder: string; made: string[] } | { error: string };

// What no way of making a page or folder may name: the dialogs, a followed link and the
// quick switcher's Create all ask this. The tree and the switcher hide what begins with a
// dot (the vault's own ".nimbrel" among it), so a page made there would vanish as made.
export function pathPartsProblem(parts: string[]): string | null {
  if (parts.some((p) => !p || p === '.' || p === '..'))
    return 'Each name between “/” must hold something other than “.” or “..”.';
  if (parts.some((p) => p.startsWith('.')))
    return 'A name cannot begin with “.”: the tree hides such files and folders.';
  return null;
}

// The names Windows refuses, which a vault synced there could not hold, so the program
// refuses them everywhere: a reserved character, a device's name (whatever follows its
// dot), a trailing dot or space.
const RESERVED_CHAR = /["*:<>?|]/;
const DEVICE_NAME = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\.|$)/i;

// Why the last of `parts` (a page's name when `page`, which gets ".md") or a folder before it
// cannot be a name; null when each can.
export function unportable(parts: readonly string[], page: boolean): string | null {
  for (let i = 0; i < parts.length; i++) {
    const shown = parts[i]!;
    const what = i < parts.length - 1 ? 'folder' : page ? 'page' : 'name';
    const name = page && i === parts.length - 1 ? pageFileName(shown) : shown;
    const reserved = RESERVED_CHAR.exec(name);
    if (reserved)
      return `“${shown}” cannot be a ${what}: Windows allows no “${reserved[0]}” in a name (nor any of " * : < > ? |), and the vault may sync there.`;
    const device = DEVICE_NAME.exec(name);
    if (device)
      return `“${shown}” cannot be a ${what}: Windows keeps the name “${device[1]!.toUpperCase()}” for a device, and the vault may sync there.`;
    if (/[ .]$/.test(name))
      return `“${shown}” cannot be a ${what}: Windows drops a dot or a space at the end of a name, and the vault may sync there.`;
  }
  return null;
}

// Where the page a link names goes when it is made (a followed link to no page, the quick
// switcher's Create): the name from the top of the vault, as the link reads, with ".md".
export function placeLinked(target: string): { path: string } | { error: string } {
  const text = target.trim().normalize('NFC').replace(/^\/+/, '');
  if (!text) return { error: 'Give the page a name.' };
  const parts = text.split('/').map((p) => p.trim());
  const problem = pathPartsProblem(parts) ?? unportable(parts, true);
  if (problem) return { error: problem };
  const path = pageFileName(text);
  return { path };
}

// Where a new page or folder named in a dialog goes. "Kitchen/Recipes" typed in "Home" is
// "Home/Kitchen/Recipes.md"; a leading "/" starts at the top of the vault. `made` are the
// folders on the way that do not exist yet, outermost first.
export function placeNew(folder: string, input: string, isDir: boolean, exists: (path: string) => boolean): Placed {
  const what = isDir ? 'folder' : 'page';
  let text = input.trim().normalize('NFC');
  const fromTop = text.startsWith('/');
  if (fromTop) text = text.replace(/^\/+/, '');
  if (!text) return { error: `Give the ${what} a name.` };
  const parts = text.split('/').map((p) => p.trim());
  const problem = pathPartsProblem(parts) ?? unportable(parts, !isDir);
  if (problem) return { error: problem };
  const leaf = parts.pop()!;
  const name = isDir ? leaf : pageFileName(leaf);
  for (const p of parts) {
    const long = nameLengthProblem(p, false);
    if (long) return { error: long };
  }
  const long = nameLengthProblem(name, name !== leaf);
  if (long) return { error: long };
  const base = fromTop ? '' : folder;
  const home = [base, ...parts].filter(Boolean).join('/');
  const path = home ? home + '/' + name : name;
  if (exists(path)) return { error: `“${home ? home + '/' : ''}${isDir ? name : leaf}” is there already.` };
  const made: string[] = [];
  let at = base;
  for (const p of parts) {
    at = at ? at + '/' + p : p;
    if (!exists(at)) made.push(at);
  }
  return { path, folder: home, made };
}

// The file systems a vault syncs to hold a name of at most this many bytes.
const NAME_BYTES = 255;

const utf8Length = (text: string): number => new TextEncoder().encode(text).length;

// A file or folder name longer than that, with how long it is ("with .md" when the page's
// extension was added to what was typed); null when it fits.
export function nameLengthProblem(name: string, withMd: boolean): string | null {
  const bytes = utf8Length(name);
  if (bytes <= NAME_BYTES) return null;
  return `A name may hold at most ${NAME_BYTES} bytes; this one holds ${bytes}${withMd ? ' with “.md”' : ''}.`;
}

// What the dialog says beside a name as it is typed: that it is too long for a file name, or
// that a wiki link cannot name it (it is still taken; the window links it by its path).
export function nameNotes(input: string, isPage: boolean): string[] {
  const parts = input
    .trim()
    .normalize('NFC')
    .replace(/^\/+/, '')
    .split('/')
    .map((p) => p.trim());
  const leaf = parts[parts.length - 1]!;
  if (!leaf) return [];
  // A name that cannot be one says so before anything else is said of it.
  const refused = unportable(
    parts.filter((p, i) => p || i === parts.length - 1),
    isPage,
  );
  if (refused) return [refused];
  const notes: string[] = [];
  const file = isPage ? pageFileName(leaf) : leaf;
  const long = nameLengthProblem(file, file !== leaf);
  if (long) notes.push(long);
  if (isPage && WIKI_BREAKING.test(leaf))
    notes.push('A wiki link cannot name a page with “#”, “^”, “[”, “]” or “|”: links to it are written to its path.');
  return notes;
}

// What a rename typed in a dialog may not be; null when it may be.
export function renameProblem(name: string, page = false): string | null {
  const clean = name.trim().normalize('NFC');
  if (!clean) return 'Give it a name.';
  if (clean.includes('/')) return 'A name cannot hold a “/”: use Move to put it in another folder.';
  if (clean === '.' || clean === '..') return 'A name must hold something other than “.” or “..”.';
  return pathPartsProblem([clean]) ?? unportable([clean], page);
}
