// The file tree: a virtual list (only the rows in view exist), keys of a tree view, drag and
// drop to move, and the actions on the focused row.
import { h, uid } from '../dom';
import { confirmDialog, notify, runAction, showError } from '../shell';
import { invoke } from '../client';
import { visibleName } from '../names';
import { errorText } from '../errors';
import type { NotesContext } from './context';
import type { FileEntry } from '../commands.gen';
import {
  ancestors,
  buildTree,
  dropTarget,
  freshPath,
  nameLengthProblem,
  nameNotes,
  pathPartsProblem,
  placeNew,
  renamedFolders,
  renamedPath,
  renameProblem,
  treeKey,
  unportable,
  visibleRows,
  type Row,
  type TreeKey,
  type TreeNode,
} from './tree';
import { basename, dirname, LinkResolver } from '../links';
import { pageLink } from './page_link';
import { WindowedList } from '../windowed_list';
import { showMenu, type MenuItem } from './menu';
import { nameDialog } from './name_dialog';
import { confirmedHere } from './deletes';
import { nameKey } from './page_io';

export interface TreeHooks {
  renamed(from: string, to: string, entry: FileEntry): void;
  // Opens the page in the tab in view (its history keeps the page it showed).
  openHere(path: string): void;
  openInNewTab(path: string): void;
  foldersChanged?(): void;
}

// A page's name as the tree and the tabs show it: without ".md", direction controls drawn.
export function shownName(name: string, isDir = false): string {
  return visibleName(isDir || !/\.md$/i.test(name) ? name : name.slice(0, -3));
}

function folderText(what: string, folder: string, made: string[]): string {
  if (!folder) return `The ${what} goes at the top of the vault.`;
  return (
    `The ${what} goes in “${visibleName(folder)}”` +
    (made.length ? ` (${made.length === 1 ? 'a new folder' : `${made.length} new folders`}).` : '.')
  );
}

export const ROW_HEIGHT = 26;
const DRAG_TYPE = 'application/x-nimbrel-path';

export class TreeView {
  readonly el: HTMLElement;
  private list: HTMLElement;
  private spacer: HTMLElement;
  private view: WindowedList<Row>;
  private root: TreeNode = buildTree([]);
  private rows: Row[] = [];
  private expanded = new Set<string>();
  private focus = -1;
  private selected: string | null = null;
  private id = uid('tree');
  private menuAt = -Infinity;
  private pressed: string | null = null;

  constructor(
    private ctx: () => NotesContext | null,
    private hooks: TreeHooks,
  ) {
    // A group, as a tree may hold only rows and groups of them: a tree holding anything else
    // is read out as no tree at all.
    this.spacer = h('div', { class: 'tree-spacer', role: 'group' });
    this.list = h(
      'div',
      {
        class: 'tree',
        role: 'tree',
        tabindex: '0',
        'aria-label': 'Files',
        onKeydown: (e: KeyboardEvent) => this.key(e),
        onDragover: (e: DragEvent) => this.dragOver(e, null),
        onDrop: (e: DragEvent) => void this.drop(e, null),
        onFocus: () => {
          if (this.focus < 0 && this.rows.length) this.setFocus(0);
        },
        // A row is taken by its path at the press and at the release, not by its element: the
        // rows are drawn again whenever the list changes, and a row replaced between the two
        // would get no click.
        onMousedown: (e: MouseEvent) => {
          if (e.button !== 0) return;
          this.menuAt = -Infinity;
          this.pressed = this.rowAt(e.target)?.dataset.path ?? null;
        },
        onMouseup: (e: MouseEvent) => {
          const pressed = this.pressed;
          this.pressed = null;
          if (e.button !== 0 || pressed === null) return;
          const el = this.rowAt(e.target);
          if (el?.dataset.path === pressed) this.clicked(el);
        },
        // Only a click no press made (a screen reader's, a script's): a mouse's was taken at
        // its release. The press that opened the menu opens nothing: the engine may follow a
        // right press with a click, which no left press came before.
        onClick: (e: MouseEvent) => {
          if (e.detail > 0 || e.button !== 0 || performance.now() - this.menuAt < 1000) return;
          const el = this.rowAt(e.target);
          if (el) this.clicked(el);
        },
        onContextmenu: (e: MouseEvent) => {
          // The app's own menu, never the engine's; on the empty part of the tree the same
          // menu for the top of the vault.
          e.preventDefault();
          const at = this.rowAt(e.target);
          const i = at ? this.indexOf(at) : -1;
          const row = i >= 0 ? this.rows[i] : undefined;
          if (row) this.setFocus(i);
          this.menuAt = performance.now();
          this.menu(row?.node ?? null, e.clientX, e.clientY);
        },
      },
      this.spacer,
    );
    this.el = h(
      'div',
      { class: 'tree-panel' },
      h(
        'div',
        { class: 'tree-tools', role: 'toolbar', 'aria-label': 'Files' },
        h(
          'button',
          {
            type: 'button',
            class: 'button small',
            dataset: { action: 'new-page' },
            onClick: () => void this.newPage(),
          },
          'New page',
        ),
        h(
          'button',
          {
            type: 'button',
            class: 'button small',
            dataset: { action: 'new-folder' },
            onClick: () => void this.newFolder(),
          },
          'New folder',
        ),
        h(
          'button',
          {
            type: 'button',
            class: 'button small tree-share',
            dataset: { action: 'share' },
            title: 'Share this vault',
            onClick: () => runAction('vault.share'),
          },
          'Share…',
        ),
      ),
      this.list,
    );
    // Rows are drawn eight beyond each edge of the view.
    this.view = new WindowedList<Row>({
      scroller: this.list,
      host: this.spacer,
      heights: { fixed: ROW_HEIGHT },
      overscan: 8 * ROW_HEIGHT,
      render: (r, i) => this.row(r, i),
      painted: () => this.markActive(),
    });
  }

  setEntries(entries: FileEntry[]): void {
    this.root = buildTree(entries);
    this.rebuild();
  }

  reveal(path: string): void {
    for (const a of ancestors(path)) this.expanded.add(a);
    this.selected = path;
    this.rebuild();
    const at = this.rows.findIndex((r) => r.node.path === path);
    if (at >= 0) {
      this.focus = at;
      this.view.scrollTo(at);
    }
    this.markRows();
  }

  private rebuild(): void {
    const focused = this.rows[this.focus]?.node.path;
    this.rows = visibleRows(this.root, this.expanded);
    if (focused !== undefined) this.focus = this.rows.findIndex((r) => r.node.path === focused);
    this.view.set(this.rows);
  }

  private markActive(): void {
    if (this.focus >= 0 && this.focus < this.rows.length)
      this.list.setAttribute('aria-activedescendant', `${this.id}-${this.focus}`);
    else this.list.removeAttribute('aria-activedescendant');
  }

  private row(r: Row, i: number): HTMLElement {
    const n = r.node;
    const el = h(
      'div',
      {
        id: `${this.id}-${i}`,
        class: 'tree-row' + (i === this.focus ? ' focused' : '') + (n.path === this.selected ? ' selected' : ''),
        role: 'treeitem',
        'aria-level': String(r.depth + 1),
        'aria-selected': n.path === this.selected ? 'true' : 'false',
        'aria-expanded': n.isDir ? String(r.expanded) : undefined,
        // Named as the row shows it; the path is its tooltip.
        'aria-label': shownName(n.name, n.isDir),
        draggable: 'true',
        title: visibleName(n.path),
        dataset: { path: n.path, kind: n.isDir ? 'folder' : 'file' },
        style: { paddingLeft: 8 + r.depth * 16 + 'px' },
        onDragstart: (e: DragEvent) => {
          e.dataTransfer?.setData(DRAG_TYPE, n.path);
          e.dataTransfer?.setData('text/plain', n.path);
          if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
        },
        onDragover: (e: DragEvent) => this.dragOver(e, n),
        onDrop: (e: DragEvent) => void this.drop(e, n),
      },
      h('span', { class: 'tree-twisty', 'aria-hidden': 'true' }, n.isDir ? (r.expanded ? '▾' : '▸') : ''),
      h('span', { class: 'tree-name' }, shownName(n.name, n.isDir)),
    );
    return el;
  }

  private rowAt(target: EventTarget | null): HTMLElement | null {
    return target instanceof Element ? target.closest<HTMLElement>('.tree-row') : null;
  }

  // A drawn row's place in the list, or -1 once the list no longer holds its path there.
  private indexOf(el: HTMLElement): number {
    const i = Number(el.id.slice(this.id.length + 1));
    return this.rows[i]?.node.path === el.dataset.path ? i : -1;
  }

  private clicked(el: HTMLElement): void {
    const i = this.indexOf(el);
    if (i < 0) return;
    this.setFocus(i);
    this.activate(this.rows[i]!);
  }

  // Only classes change here: a row replaced between a press and its release would lose
  // the click.
  private setFocus(i: number): void {
    this.focus = i;
    this.view.scrollTo(i);
    this.markRows();
  }

  private markRows(): void {
    const i = this.focus;
    for (const row of this.spacer.children) {
      const el = row as HTMLElement;
      el.classList.toggle('focused', el.id === `${this.id}-${i}`);
      el.classList.toggle('selected', el.dataset.path === this.selected);
      el.setAttribute('aria-selected', String(el.dataset.path === this.selected));
    }
    if (i >= 0 && i < this.rows.length) this.list.setAttribute('aria-activedescendant', `${this.id}-${i}`);
  }

  private activate(r: Row): void {
    if (r.node.isDir) this.toggle(r.node.path);
    else {
      this.selected = r.node.path;
      this.markRows();
      void this.ctx()?.openPage(r.node.path);
    }
  }

  private toggle(path: string): void {
    if (this.expanded.has(path)) this.expanded.delete(path);
    else this.expanded.add(path);
    this.rebuild();
    this.hooks.foldersChanged?.();
  }

  private key(e: KeyboardEvent): void {
    const moves: TreeKey[] = ['ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown', 'ArrowLeft', 'ArrowRight'];
    if ((moves as string[]).includes(e.key) && !e.ctrlKey && !e.altKey) {
      e.preventDefault();
      const page = Math.max(1, Math.floor((this.list.clientHeight || 600) / ROW_HEIGHT) - 1);
      const r = treeKey(this.rows, this.focus, e.key as TreeKey, page);
      if (r.toggle) this.toggle(r.toggle);
      this.setFocus(r.focus);
      return;
    }
    const row = this.rows[this.focus];
    if (!row) return;
    if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      e.preventDefault();
      const el = this.spacer.querySelector<HTMLElement>(`#${this.id}-${this.focus}`);
      const r = (el ?? this.list).getBoundingClientRect();
      this.menu(row.node, r.left + 24, r.top + r.height);
    } else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      this.activate(row);
    } else if (e.key === 'F2') {
      e.preventDefault();
      void this.rename(row.node);
    } else if (e.key === 'Delete') {
      e.preventDefault();
      void this.remove(row.node);
    } else if (e.key.toLowerCase() === 'm' && e.ctrlKey && e.shiftKey) {
      // Moving without a mouse: the same move a drop makes.
      e.preventDefault();
      void this.moveTo(row.node);
    }
  }

  // The folder new things go into: the focused folder, or the focused file's folder.
  private targetFolder(): string {
    const row = this.rows[this.focus];
    if (!row) return '';
    return row.node.isDir ? row.node.path : dirname(row.node.path);
  }

  // With `foldsCase`, a name that differs in case only from one there is taken too, as the
  // copy's disk takes it (a new name; a rename may change the case of its own).
  private exists(ctx: NotesContext, foldsCase = false): (path: string) => boolean {
    const known = new Set<string>();
    for (const e of ctx.entries()) {
      known.add(nameKey(e.path.replace(/\/+$/, ''), foldsCase));
      for (const a of ancestors(e.path)) known.add(nameKey(a, foldsCase));
    }
    return (p) => known.has(nameKey(p, foldsCase));
  }

  // The link a copy pastes into any page.
  private linkTo(path: string, ctx: NotesContext): string {
    return pageLink(
      path,
      new LinkResolver(
        ctx
          .entries()
          .filter((e) => !e.isDir)
          .map((e) => e.path),
      ),
      null,
    );
  }

  private menu(node: TreeNode | null, x: number, y: number): void {
    const ctx = this.ctx();
    if (!ctx) return;
    const here = node ? (node.isDir ? node.path : dirname(node.path)) : '';
    const items: MenuItem[] = [];
    if (node && !node.isDir) {
      items.push(
        { label: 'Open', action: 'open', run: () => this.hooks.openHere(node.path) },
        { label: 'Open in a new tab', action: 'open-tab', run: () => this.hooks.openInNewTab(node.path) },
      );
    }
    const readOnly = ctx.vault.role === 'view';
    items.push(
      {
        label: 'New page here…',
        action: 'new-page',
        disabled: readOnly,
        separatorBefore: items.length > 0,
        run: () => this.newPage(here),
      },
      { label: 'New folder here…', action: 'new-folder', disabled: readOnly, run: () => this.newFolder(here) },
    );
    if (node) {
      const link = node.isDir ? null : this.linkTo(node.path, ctx);
      items.push(
        { label: 'Rename…', action: 'rename', disabled: readOnly, separatorBefore: true, run: () => this.rename(node) },
        { label: 'Move to a folder…', action: 'move', disabled: readOnly, run: () => this.moveTo(node) },
        { label: 'Delete…', action: 'delete', disabled: readOnly, run: () => this.remove(node) },
      );
      if (link)
        items.push({
          label: link.startsWith('[[') ? 'Copy the wiki link' : 'Copy the link',
          action: 'copy-link',
          separatorBefore: true,
          run: () => this.copy(link, link.startsWith('[[') ? 'The wiki link is copied.' : 'The link is copied.'),
        });
      items.push({
        label: 'Copy the path',
        action: 'copy-path',
        separatorBefore: !link,
        run: () => this.copy(node.path, 'The path is copied.'),
      });
    }
    if (!node)
      items.push({
        label: 'Share this vault…',
        action: 'share',
        separatorBefore: true,
        run: () => runAction('vault.share'),
      });
    showMenu(items, x, y, node ? `Actions for ${visibleName(node.name)}` : 'Actions for the vault');
  }

  private async copy(text: string, done: string): Promise<void> {
    try {
      await navigator.clipboard.writeText(text);
      notify(done);
    } catch (error) {
      showError(error, 'Copy');
    }
  }

  async newPage(inFolder?: string): Promise<void> {
    const ctx = this.ctx();
    if (!ctx) return;
    const folder = inFolder ?? this.targetFolder();
    const exists = this.exists(ctx, ctx.vault.foldsCase === true);
    const suggested = freshPath(folder, exists);
    const place = (value: string) => placeNew(folder, value, false, exists);
    let made: string | null = null;
    await nameDialog({
      title: 'New page',
      label: 'Name (“Folder/Name” makes the folder too)',
      value: suggested.slice(folder ? folder.length + 1 : 0, -3),
      confirm: 'Create',
      where: (v) => {
        const p = place(v);
        return 'error' in p ? folderText('page', folder, []) : folderText('page', p.folder, p.made);
      },
      notes: (v) => nameNotes(v, true),
      submit: async (v) => {
        const p = place(v);
        if ('error' in p) return p.error;
        await invoke('path_check', { path: p.path });
        // Folders come with the page that is written into them; on a disk that ignores case, a
        // folder there in another case takes it, under its own name.
        const written = await invoke('fs_write', { vault: ctx.vault.id, path: p.path, text: '', parentRev: 0 });
        made = written.path;
        return null;
      },
    });
    if (!made) return;
    try {
      await ctx.refreshTree();
      this.reveal(made);
      await ctx.openPage(made);
    } catch (error) {
      showError(error, 'New page');
    }
  }

  async newFolder(inFolder?: string): Promise<void> {
    const ctx = this.ctx();
    if (!ctx) return;
    const folder = inFolder ?? this.targetFolder();
    const exists = this.exists(ctx, ctx.vault.foldsCase === true);
    const place = (value: string) => placeNew(folder, value, true, exists);
    let made: string | null = null;
    await nameDialog({
      title: 'New folder',
      label: 'Name (“Folder/Name” makes both)',
      value: '',
      confirm: 'Create',
      where: (v) => {
        const p = place(v);
        return 'error' in p ? folderText('folder', folder, []) : folderText('folder', p.folder, p.made);
      },
      notes: (v) => nameNotes(v, false),
      submit: async (v) => {
        const p = place(v);
        if ('error' in p) return p.error;
        await invoke('path_check', { path: p.path });
        await invoke('fs_mkdir', { vault: ctx.vault.id, path: p.path });
        made = p.path;
        return null;
      },
    });
    if (!made) return;
    for (const a of ancestors(made + '/x')) this.expanded.add(a);
    await ctx.refreshTree();
    this.reveal(made);
  }

  async rename(node: TreeNode): Promise<void> {
    const ctx = this.ctx();
    if (!ctx) return;
    const page = !node.isDir && /\.md$/i.test(node.name);
    const shown = page ? node.name.slice(0, -3) : node.name;
    const exists = this.exists(ctx);
    await nameDialog({
      title: `Rename “${visibleName(shown)}”`,
      label: 'New name',
      value: shown,
      confirm: 'Rename',
      extension: !node.isDir && !page,
      where: () =>
        dirname(node.path) ? `It stays in “${visibleName(dirname(node.path))}”.` : 'It stays at the top of the vault.',
      notes: (v) => nameNotes(v, page),
      submit: async (v) => {
        if (v.trim() === shown) return null;
        const problem = renameProblem(v, page);
        if (problem) return problem;
        const to = renamedPath(node.path, v, node.isDir)!;
        const long = nameLengthProblem(basename(to), page && basename(to) !== v.trim().normalize('NFC'));
        if (long) return long;
        if (to !== node.path && exists(to)) return `“${visibleName(basename(to))}” is there already.`;
        await invoke('path_check', { path: to });
        const failure = await this.move(node.path, to, false);
        return failure;
      },
    });
  }

  async moveTo(node: TreeNode): Promise<void> {
    await nameDialog({
      title: `Move “${visibleName(!node.isDir && /\.md$/i.test(node.name) ? node.name.slice(0, -3) : node.name)}”`,
      label: 'To folder (empty: the top of the vault)',
      value: dirname(node.path),
      confirm: 'Move',
      submit: async (folder) => {
        const clean = folder
          .trim()
          .normalize('NFC')
          .replace(/^\/+|\/+$/g, '');
        // The same names a new page may be given: a folder the tree hides is refused.
        const parts = clean.split('/').map((p) => p.trim());
        const problem = clean ? (pathPartsProblem(parts) ?? unportable(parts, false)) : null;
        if (problem) return problem;
        const to = dropTarget(node.path, clean ? { path: clean, name: clean, isDir: true, children: [] } : null);
        return to ? await this.move(node.path, to, false) : null;
      },
    });
  }

  // Links to the moved file are rewritten by the command itself. Answers the failure's
  // text when `report` is off (a dialog shows it), else null.
  async move(from: string, to: string, report = true): Promise<string | null> {
    const ctx = this.ctx();
    if (!ctx) return null;
    let entry: FileEntry;
    try {
      const open = ctx.activeSession();
      if (open && (open.path === from || open.path.startsWith(from + '/'))) await open.flush();
      entry = await invoke('fs_rename', { vault: ctx.vault.id, from, to });
    } catch (error) {
      if (!report) return errorText(error, { code: true });
      showError(error, 'Move');
      return null;
    }
    this.expanded = renamedFolders(this.expanded, from, to);
    this.hooks.renamed(from, to, entry);
    await ctx.refreshTree();
    this.reveal(to);
    return null;
  }

  async remove(node: TreeNode): Promise<void> {
    const ctx = this.ctx();
    if (!ctx) return;
    const files = node.isDir ? ctx.entries().filter((e) => !e.isDir && e.path.startsWith(node.path + '/')) : [];
    const ok = await confirmDialog({
      title: node.isDir ? 'Delete folder' : 'Delete page',
      message: node.isDir
        ? `Move “${node.path}” and the ${files.length} file${files.length === 1 ? '' : 's'} in it to the vault's trash?`
        : `Move “${node.path}” to the vault's trash?`,
      confirm: 'Move to trash',
      danger: true,
    });
    if (!ok) return;
    const paths = node.isDir ? files.map((f) => f.path) : [node.path];
    confirmedHere(ctx.vault.id, paths);
    try {
      for (const path of paths) {
        await invoke('fs_delete', { vault: ctx.vault.id, path });
      }
      await ctx.refreshTree();
    } catch (error) {
      showError(error, 'Delete');
      await ctx.refreshTree();
    }
  }

  // The open folders, for the workspace kept between starts.
  openFolders(): string[] {
    return [...this.expanded];
  }

  setOpenFolders(folders: string[]): void {
    this.expanded = new Set(folders);
    this.rebuild();
  }

  focusTree(): void {
    this.list.focus();
  }

  private dragOver(e: DragEvent, onto: TreeNode | null): void {
    if (!e.dataTransfer?.types.includes(DRAG_TYPE)) return;
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = 'move';
  }

  private async drop(e: DragEvent, onto: TreeNode | null): Promise<void> {
    const from = e.dataTransfer?.getData(DRAG_TYPE);
    if (!from) return;
    e.preventDefault();
    e.stopPropagation();
    const to = dropTarget(from, onto);
    if (to) await this.move(from, to);
  }
}
