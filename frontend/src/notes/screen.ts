// The notes screen: the vault switcher, pins, the file tree, search and conflicts on the
// left; tabs of open pages with their editors in the middle; the open page's outline,
// backlinks and properties on the right. What it keeps is the record of ./state; each
// change goes through dispatch, which paints what the record shows.
import { h, replace } from '../dom';
import { invoke, onEvent } from '../client';
import { confirmDialog, holdUnsaved, notify, pickDialog, showError } from '../shell';
import { currentVault, vaults as vaultList, loadVaults } from '../state';
import { visibleName } from '../names';
import { errorText } from '../errors';
import type { NotesContext } from './context';
import { createEditor, type PageEditor } from './editor';
import { isStaleWrite, PageSession } from './save';
import { pageIO, storeFiles } from './page_io';
import { mergeDialog } from './merge_dialog';
import { TreeView, shownName } from './tree_view';
import { placeLinked } from './tree';
import { INFO_TABS, restorableIn, tabsToOpen, type InfoTab, type Workspace } from './workspace';
import { WorkspaceStore } from './workspace_store';
import { TabStrip } from './tabs';
import { attachmentFolder, dropPlace, namingText } from './attachments';
import { EmbeddedImages } from './images';
import type { FileEntry, VaultInfo } from '../commands.gen';
import type { VaultFeed, Change } from './vault_feed';
import { knownVault, reads, type KnownVault } from './known';
import { LinkResolver, basename } from '../links';
import { wikiCompletions, type PageNames } from './completion';
import { taskSetArgs } from './tasks';
import { paintBacklinks, paintOutline, paintProperties } from './panels';
import { SearchView } from './search_view';
import { ConflictsView } from './conflicts_view';
import { editSpaces } from './spaces_dialog';
import { newVaultItem, vaultBadges } from './vaults';
import { newVaultDialog } from '../shell/new_vault';
import type { Backlink } from './backlinks';
import * as S from './state';
import { listAll } from '../tree_listing';
import {
  NO_PAGE_TEXT,
  bannerKey,
  bannerParts,
  emptyState,
  fileView,
  openError,
  pageTab,
  pinsList,
  switcherButton,
  tabKey,
  tablist,
} from './view';

// What a tab holds beside its record: the page's session and editor, its pane, the marks of
// a server's merge in it.
interface Tab extends S.MergeMarks {
  id: number; // its record's
  session: PageSession | null; // none for a file shown, not edited (an image)
  editor: PageEditor | null;
  pane: HTMLElement;
  stop: () => void;
  // Read when the tab is first shown: tabs brought back at a start wait until then.
  loading: Promise<void> | null;
}

const sideTabs = ['files', 'search', 'conflicts'] as const;

export class NotesScreen {
  private el: HTMLElement;
  private vault: VaultInfo | null = null;
  private feed: VaultFeed | null = null;
  private entries: FileEntry[] = [];
  private resolver = new LinkResolver();
  // What is known of the vault beyond this screen's life, and how this screen stops hearing it.
  private known: KnownVault | null = null;
  private unfollow: (() => void) | null = null;
  // While a return reads the journal: the changes go into the kept list, not a new tree.
  private catchingUp = false;
  private caughtUp = false;
  private state = S.initialState();
  // The tabs' sessions, editors and panes, by their records' ids.
  private live = new Map<number, Tab>();
  // Who waits for the vault's file list (an open switcher).
  private namesHeard = new Set<() => void>();
  // Sessions of tabs no longer in the record whose last save may still be under way.
  private closing = new Set<PageSession>();
  // What a quit saves first; held from the screen's start until its last save is done.
  private unsaved = holdUnsaved(() => this.saveAll());
  private tree: TreeView;
  private search: SearchView;
  private conflicts: ConflictsView;
  private stops: (() => void)[] = [];
  private tabBar: HTMLElement;
  private strip: TabStrip<Tab>;
  private allTabsButton: HTMLButtonElement;
  private banner: HTMLElement;
  private editors: HTMLElement;
  private switcher: HTMLElement;
  private pinsEl: HTMLElement;
  private pinsDrawn = this.state.pins;
  private outlineEl = h('div', { class: 'outline-panel' });
  private backlinksEl = h('div', { class: 'backlinks-panel' });
  private propsEl = h('div', { class: 'props-panel' });
  private infoPanels: Record<InfoTab, HTMLElement>;
  private sideSelect: (n: (typeof sideTabs)[number], focus?: boolean) => void;
  private infoSelect: (n: InfoTab, focus?: boolean) => void;
  private conflictsTab: HTMLButtonElement;
  private panelTimer = 0;
  private treeTimer = 0;
  private searchTimer = 0;
  private generation = 0;
  // The vault's page reads for the backlinks give way to a search.
  private reads = reads;
  private restoring = false;
  private saveTimer = 0;
  private workspaces = new WorkspaceStore();
  private images = new EmbeddedImages((vault, path) => invoke('fs_read', { vault, path }));

  constructor(host: HTMLElement) {
    this.tree = new TreeView(() => this.context(), {
      renamed: (from, to, entry) => this.renamedHere(from, to, entry),
      openHere: (path) => void this.openPage(path, undefined, true),
      openInNewTab: (path) => void this.openInNewTab(path),
      foldersChanged: () => this.saveSoon(),
    });
    this.search = new SearchView(
      (vault, path) => void this.openFrom(vault, path),
      (id) => this.vaultName(id),
      () => void this.spaces(),
      this.reads,
    );
    this.conflicts = new ConflictsView(
      () => this.context(),
      () => {
        this.paintConflictCount();
        this.paintMerges();
      },
    );
    this.switcher = h('div', { class: 'vault-switcher' });
    this.pinsEl = h('div', { class: 'pins' });

    const panes = {
      files: h('div', { class: 'files-pane' }, this.pinsEl, this.tree.el),
      search: this.search.el,
      conflicts: this.conflicts.el,
    };
    const side = tablist(
      'Vault panels',
      sideTabs,
      { files: 'Files', search: 'Search', conflicts: 'Conflicts' },
      (n) => {
        for (const k of sideTabs) sidePanels[k].hidden = k !== n;
        if (n === 'search') setTimeout(() => this.search.input.focus(), 0);
        if (n === 'conflicts') void this.conflicts.refresh();
      },
    );
    const sidePanels = Object.fromEntries(sideTabs.map((k) => [k, side.panel(k, panes[k])])) as unknown as Record<
      (typeof sideTabs)[number],
      HTMLElement
    >;
    this.sideSelect = side.select;
    this.conflictsTab = side.buttons.get('conflicts')!;

    const info = tablist(
      'Page panels',
      INFO_TABS,
      { outline: 'Outline', backlinks: 'Backlinks', properties: 'Properties' },
      (n) => {
        this.dispatch({ type: 'info', info: n });
        this.paintPanels();
        this.saveSoon();
      },
    );
    this.infoPanels = {
      outline: info.panel('outline', this.outlineEl),
      backlinks: info.panel('backlinks', this.backlinksEl),
      properties: info.panel('properties', this.propsEl),
    };
    this.infoSelect = info.select;

    this.tabBar = h('div', { class: 'page-tabs', role: 'tablist', 'aria-label': 'Open pages' });
    this.strip = new TabStrip<Tab>(
      this.tabBar,
      (t) => tabKey(this.pathOf(t), t.session, this.shown() === t),
      (t) => this.drawTab(t),
      (t) => {
        const i = S.indexOf(this.state, t.id);
        if (i >= 0) this.activate(i);
      },
    );
    // The strip's scrollbar is hidden (an overlaid one took the clicks meant for the tabs): the
    // wheel scrolls it sideways, and the list beside it reaches every tab.
    this.tabBar.addEventListener(
      'wheel',
      (e) => {
        if (Math.abs(e.deltaY) <= Math.abs(e.deltaX) || this.tabBar.scrollWidth <= this.tabBar.clientWidth) return;
        e.preventDefault();
        this.tabBar.scrollLeft += e.deltaMode === WheelEvent.DOM_DELTA_LINE ? e.deltaY * 20 : e.deltaY;
      },
      { passive: false },
    );
    this.allTabsButton = h(
      'button',
      {
        type: 'button',
        class: 'icon-button page-tabs-all',
        'aria-label': 'All open pages',
        title: 'All open pages',
        hidden: true,
        onClick: () => void this.allTabs(),
      },
      '⌄',
    ) as HTMLButtonElement;
    this.banner = h('div', { class: 'page-banner', role: 'status', 'aria-live': 'polite' });
    this.editors = h('div', { class: 'page-editors' });
    this.el = h(
      'div',
      { class: 'notes' },
      h('aside', { class: 'notes-side', 'aria-label': 'Vault' }, this.switcher, side.el, Object.values(sidePanels)),
      h(
        'section',
        { class: 'notes-main', 'aria-label': 'Pages' },
        h('div', { class: 'page-tabs-row' }, this.tabBar, this.allTabsButton),
        this.banner,
        this.editors,
      ),
      h('aside', { class: 'notes-info', 'aria-label': 'This page' }, info.el, Object.values(this.infoPanels)),
    );
    host.appendChild(this.el);
    this.el.addEventListener('scroll', () => (this.lastScroll = performance.now()), { capture: true, passive: true });
    side.select('files');
    info.select('outline');

    this.stops.push(
      onEvent('sync', (p) => {
        if (this.vault && p?.vault === this.vault.id && p.status) {
          this.conflicts.status = p.status;
          this.conflicts.paint();
          this.paintMerges();
        }
      }),
      currentVault.subscribe(() => void this.openVault()),
      vaultList.subscribe((list) => this.vaultListed(list)),
    );
    void this.openVault();
  }

  destroy(): void {
    for (const s of this.stops) s();
    clearTimeout(this.saveTimer);
    // A vault still being opened must not start its page reads for a screen that is gone.
    this.generation++;
    // A quit meanwhile still waits for the last saves.
    void this.closeVault().finally(this.unsaved);
    this.el.remove();
  }

  // Every page with unsaved changes saved now, as the program quits or the window closes:
  // answers, in words, those that could not be.
  private async saveAll(): Promise<string[]> {
    const sessions = new Set(this.closing);
    for (const t of this.live.values()) if (t.session) sessions.add(t.session);
    const lost: string[] = [];
    await Promise.all(
      [...sessions].map(async (s) => {
        if (!s.dirty) return;
        await s.flush().catch(() => undefined);
        if (!s.dirty) return;
        const why = s.conflict
          ? 'its conflict with another version is not settled'
          : s.lastError
            ? errorText(s.lastError, { code: true })
            : 'not saved yet';
        lost.push(`“${visibleName(s.path.replace(/\.md$/i, ''))}”: ${why}`);
      }),
    );
    return lost;
  }

  // The record and its paint ----------------------------------------------------------------

  // The record alone, for a change that the paint after it shows together with the next.
  private update(...actions: S.Action[]): void {
    for (const a of actions) this.state = S.reduce(this.state, a);
  }

  private dispatch(...actions: S.Action[]): void {
    this.update(...actions);
    this.paint();
  }

  // The panes and the strip of tabs, the right pane's tab and the pins, as the record has them.
  // The tab in view is read when first shown.
  private paint(): void {
    const tabs = this.tabs();
    tabs.forEach((t, k) => {
      t.pane.dataset.path = this.state.tabs[k]!.path;
      t.pane.hidden = k !== this.state.active;
    });
    const shown = tabs[this.state.active];
    if (shown && !shown.loading) void this.load(shown);
    this.strip.paint(tabs);
    this.allTabsButton.hidden = tabs.length === 0 && !S.hasLater(this.state);
    for (const k of INFO_TABS) this.infoPanels[k].hidden = k !== this.state.info;
    if (this.pinsDrawn !== this.state.pins) {
      this.pinsDrawn = this.state.pins;
      replace(
        this.pinsEl,
        pinsList(S.pinsHere(this.state, this.vault?.id), (path) => void this.openPage(path)),
      );
    }
  }

  // A record's tab, made with its pane the first time.
  private liveOf(rec: S.PageTab): Tab {
    let tab = this.live.get(rec.id);
    if (!tab) {
      const pane = h('div', { class: 'page-pane', role: 'tabpanel', dataset: { path: rec.path }, hidden: true });
      tab = {
        id: rec.id,
        session: null,
        editor: null,
        pane,
        stop: () => undefined,
        loading: null,
        reloadedFrom: null,
        merge: null,
      };
      this.editors.appendChild(pane);
      this.live.set(rec.id, tab);
    }
    return tab;
  }

  private tabs(): Tab[] {
    return this.state.tabs.map((t) => this.liveOf(t));
  }

  private liveAt(i: number): Tab | undefined {
    const rec = this.state.tabs[i];
    return rec && this.liveOf(rec);
  }

  private shown(): Tab | undefined {
    return this.liveAt(this.state.active);
  }

  // A closed tab keeps the page its pane last showed.
  private pathOf(t: Tab): string {
    return S.tabOf(this.state, t.id)?.path ?? t.pane.dataset.path ?? '';
  }

  private isOpen(t: Tab): boolean {
    return S.indexOf(this.state, t.id) >= 0;
  }

  // Context for the parts ------------------------------------------------------------------

  context(): NotesContext | null {
    const vault = this.vault;
    const feed = this.feed;
    if (!vault || !feed) return null;
    return {
      vault,
      feed,
      entries: () => this.entries,
      paths: () => this.entries.filter((e) => !e.isDir).map((e) => e.path),
      openPage: (path, line) => this.openPage(path, line),
      activePath: () => S.activeTab(this.state)?.path ?? null,
      activeSession: () => this.shown()?.session ?? null,
      editActive: (text) => {
        const tab = this.shown();
        if (!tab?.session) return;
        if (tab.editor) tab.editor.setText(text);
        tab.session.edit(text);
        this.schedulePanels();
      },
      gotoLine: (line) => this.shown()?.editor?.gotoLine(line),
      refreshTree: () => this.refreshTree(),
    };
  }

  private vaultName(id: string): string {
    const v = vaultList.get().find((x) => x.id === id);
    return String(v?.name ?? id);
  }

  // The vault ------------------------------------------------------------------------------

  // The open vault's record follows the list: a copy forgotten or kept here changes how its
  // pages are read (a journal or the server's events), so the vault opens again.
  private vaultListed(list: VaultInfo[]): void {
    const fresh = this.vault && list.find((v) => v.id === this.vault!.id);
    if (fresh && fresh.mode !== this.vault!.mode) {
      void this.openVault(true);
      return;
    }
    if (fresh) this.vault = fresh;
    this.paintSwitcher();
  }

  private async openVault(again = false): Promise<void> {
    const id = currentVault.get();
    if (!again && this.vault && this.vault.id === id) return;
    const gen = ++this.generation;
    let done = () => {};
    this.opening = new Promise<void>((r) => (done = r));
    try {
      await this.openVaultNow(gen);
    } finally {
      done();
    }
  }

  private opening: Promise<void> = Promise.resolve();

  private async openVaultNow(gen: number): Promise<void> {
    const id = currentVault.get();
    await this.closeVault();
    if (gen !== this.generation) return;
    let list = vaultList.get();
    if (id && !list.some((v) => v.id === id)) list = await loadVaults().catch(() => list);
    if (gen !== this.generation) return;
    this.vault = list.find((v) => v.id === id) ?? null;
    this.paintSwitcher();
    if (!this.vault) {
      this.tree.setEntries([]);
      replace(
        this.editors,
        emptyState(
          list.length
            ? 'Choose a vault to open.'
            : 'No vault yet: create one or keep a copy of one in the welcome or the settings.',
        ),
      );
      this.conflicts.paint();
      return;
    }
    const vault = this.vault;
    const known = knownVault(vault);
    this.known = known;
    this.feed = known.feed;
    let listed = false;
    this.unfollow = known.follow({
      files: (entries) => {
        listed = true;
        this.setEntries(entries, known.feed.listedRev);
      },
      page: () => this.schedulePanels(),
      // Painted when the reading ends; the pages read on the way repaint as they come.
      reading: (read, of) => {
        if (read >= of) this.schedulePanels();
      },
      changed: (c) => {
        this.changedElsewhere(c);
        if (this.catchingUp) this.caughtUp = true;
        else this.scheduleTree();
        clearTimeout(this.searchTimer);
        this.searchTimer = window.setTimeout(() => this.search.refresh(), 500);
      },
    });
    replace(this.editors, emptyState(NO_PAGE_TEXT));
    try {
      await known.started;
      // Back on a vault read before: its list as it was, and what the journal has since.
      if (!listed && gen === this.generation) await this.catchUp(known, gen);
      if (gen === this.generation) await this.restoreWorkspace(vault.id, gen);
    } catch (error) {
      showError(error, `Opening ${visibleName(String(vault.name || vault.id))}`);
    }
    void this.loadPins();
    void this.loadSpaces();
    void this.conflicts.refresh();
  }

  private async catchUp(known: KnownVault, gen: number): Promise<void> {
    this.setEntries(known.entries());
    this.catchingUp = true;
    this.caughtUp = false;
    try {
      await known.feed.catchUp();
    } finally {
      this.catchingUp = false;
    }
    if (this.caughtUp && gen === this.generation) this.setEntries(known.entries());
    this.schedulePanels();
  }

  // What the screen holds of the vault goes; what is known of it stays for the next visit.
  private async closeVault(): Promise<void> {
    this.keepWorkspace();
    this.images.forgetFiles();
    const tabs = this.tabs();
    this.update({ type: 'vaultClosed' });
    this.live.clear();
    for (const t of tabs) if (t.session) this.closing.add(t.session);
    for (const t of tabs) {
      await t.session?.close().catch((e) => showError(e, `Saving ${this.pathOf(t)}`));
      if (t.session) this.closing.delete(t.session);
      t.stop();
      t.editor?.destroy();
    }
    this.paint();
    this.unfollow?.();
    this.unfollow = null;
    this.feed = null;
    this.known = null;
    this.catchingUp = false;
    this.vault = null;
    this.entries = [];
    // The side panels showed the last page: none is open now.
    this.paintPanels();
  }

  private setEntries(entries: FileEntry[], since?: number): void {
    this.entries = entries;
    this.known?.setEntries(entries, since);
    for (const heard of [...this.namesHeard]) heard();
    this.resolver = new LinkResolver(entries.filter((e) => !e.isDir).map((e) => e.path));
    this.tree.setEntries(entries);
    this.conflicts.paint();
    this.imagesChanged(entries);
  }

  // The names of the pages listed now, lower-cased once for every key typed.
  private pageNames(): PageNames | string[] {
    return this.known?.pageNames(this.entries) ?? [];
  }

  private imagesChanged(entries: FileEntry[]): void {
    const vault = this.vault?.id;
    if (vault && this.images.changed(vault, entries)) for (const t of this.tabs()) t.editor?.refreshImages();
  }

  // The workspace -------------------------------------------------------------------------

  private workspace(): Workspace {
    const editor = this.shown()?.editor;
    return S.workspaceOf(this.state, editor ? editor.place() : null, this.tree.openFolders());
  }

  private lastScroll = -Infinity;

  // Written once the person rests: never between the frames of a scroll.
  private saveSoon(): void {
    if (this.restoring || !this.vault) return;
    clearTimeout(this.saveTimer);
    const later = () => {
      if (performance.now() - this.lastScroll < 1000) this.saveTimer = window.setTimeout(later, 1000);
      else this.keepWorkspace();
    };
    this.saveTimer = window.setTimeout(later, 700);
  }

  // Kept in memory for this run and in the settings for the next start.
  private keepWorkspace(): void {
    clearTimeout(this.saveTimer);
    if (this.restoring || !this.vault) return;
    this.workspaces.keep(this.vault.id, this.workspace());
  }

  private async restoreWorkspace(vault: string, gen: number): Promise<void> {
    const ws = this.workspaces.take(vault);
    if (!ws) return;
    const r = restorableIn(ws, this.entries);
    this.restoring = true;
    try {
      this.tree.setOpenFolders(r.folders);
      if (r.info !== this.state.info) this.infoSelect(r.info);
      if (r.tabs.length) this.editors.querySelector('.empty-state')?.remove();
      const run = tabsToOpen(r.tabs, r.active);
      // The tabs are made first and drawn once, by the activation (or below, with none active).
      this.update({ type: 'restored', tabs: run.tabs, later: { before: run.before, after: run.after } });
      this.tabs(); // their panes, in the tabs' order
      if (run.active >= 0) {
        this.activate(run.active);
        await this.liveAt(run.active)?.loading;
      } else this.paint();
    } finally {
      this.restoring = false;
    }
    if (gen !== this.generation) return;
    // For the start benchmark and the tests: when the workspace stood again.
    this.el.dataset.restoredMs = String(Math.round(performance.now()));
  }

  async refreshTree(): Promise<void> {
    if (!this.vault) return;
    const vault = this.vault.id;
    const since = this.feed?.sinceRev;
    try {
      const entries = await listAll(invoke, vault);
      if (this.vault?.id === vault) this.setEntries(entries, since);
    } catch (error) {
      showError(error, 'Files');
    }
  }

  // A change the journal told goes into the kept list: the whole tree of a large vault is not
  // listed again for each page saved. A vault with no journal here is listed again.
  private scheduleTree(): void {
    clearTimeout(this.treeTimer);
    const known = this.known;
    this.treeTimer = window.setTimeout(() => {
      if (!known || known !== this.known) return;
      if (!known.hasJournal) void this.refreshTree();
      else this.setEntries(known.entries(), known.feed.sinceRev);
    }, 250);
  }

  private paintSwitcher(): void {
    replace(
      this.switcher,
      switcherButton(this.vault, () => void this.pickVault()),
    );
  }

  async pickVault(): Promise<void> {
    const list = await loadVaults().catch(() => vaultList.get());
    let typed = '';
    const chosen = await pickDialog('Vaults', "Type a vault's name", (q) => {
      typed = q.trim();
      return [
        ...list
          .filter((v) =>
            String(v.name || v.id)
              .toLowerCase()
              .includes(q.trim().toLowerCase()),
          )
          .map((v) => ({
            id: v.id,
            title: String(v.name || v.id),
            hint: vaultBadges(v)
              .map((b) => b.text)
              .join(' · '),
          })),
        // Last, and there whatever is typed: a name no vault has is the new one's.
        { id: newVaultItem, title: 'New vault…', hint: typed ? `named “${typed}”` : undefined },
      ];
    });
    if (chosen?.id === newVaultItem) await newVaultDialog(typed || undefined).catch((e) => showError(e, 'New vault'));
    else if (chosen) currentVault.set(chosen.id);
  }

  // Spaces and pins ------------------------------------------------------------------------

  private async loadSpaces(): Promise<void> {
    try {
      const spaces = await invoke('spaces_list', {});
      this.search.setSpaces(spaces, null);
    } catch (error) {
      showError(error, 'Spaces');
    }
  }

  async spaces(): Promise<void> {
    const saved = await editSpaces(vaultList.get());
    if (saved) this.search.setSpaces(saved, null);
  }

  private async loadPins(): Promise<void> {
    let pins: S.Pins;
    try {
      pins = S.pinsRead(await invoke('pins_get', {}));
    } catch {
      pins = { pinned: [], favorites: [] };
    }
    this.dispatch({ type: 'pins', pins });
  }

  async togglePin(): Promise<void> {
    const path = S.activeTab(this.state)?.path;
    if (!this.vault || !path) return;
    try {
      const saved = await invoke('pins_put', { pins: S.pinToggled(this.state.pins, this.vault.id, path) });
      this.dispatch({ type: 'pins', pins: S.pinsRead(saved) });
    } catch (error) {
      showError(error, 'Pin');
    }
  }

  // Pages ----------------------------------------------------------------------------------

  private async openFrom(vault: string, path: string): Promise<void> {
    await this.openAt(vault, path);
  }

  // A page of any vault, asked for by another screen (a task, a citation, a graph node).
  async openAt(vault: string, path: string, line?: number): Promise<void> {
    if (this.vault?.id !== vault) {
      currentVault.set(vault);
      await this.openVault();
    }
    await this.openPage(path, line);
  }

  // Opens a page: its tab when one shows it, else a new tab, or with `here` the tab in view
  // (whose history keeps the page it showed).
  async openPage(path: string, line?: number, here = false): Promise<void> {
    if (!this.vault) return;
    const at = S.tabShowing(this.state, path);
    if (at >= 0) {
      this.activate(at);
      await this.liveAt(at)?.loading;
      if (line) this.liveAt(at)?.editor?.gotoLine(line);
      return;
    }
    const current = this.shown();
    if (here && current) {
      await this.navigate(current, path, 'open');
    } else {
      this.editors.querySelector('.empty-state')?.remove();
      this.activate(this.state.tabs.length, { type: 'opened', path });
    }
    const tab = this.shown();
    await tab?.loading;
    if (line && tab && this.pathOf(tab) === path) tab.editor?.gotoLine(line);
  }

  async openInNewTab(path: string): Promise<void> {
    if (!this.vault) return;
    if (S.tabShowing(this.state, path) >= 0) return this.openPage(path);
    this.editors.querySelector('.empty-state')?.remove();
    const at = this.state.active + 1;
    this.activate(at, { type: 'opened', path, at });
    await this.liveAt(at)?.loading;
  }

  // The tab shows another page: the one it shows is saved and closed first.
  private async navigate(tab: Tab, path: string, how: 'open' | 'back' | 'forward'): Promise<boolean> {
    if (tab.session?.conflict) {
      notify("Settle this page's conflict before leaving it.");
      return false;
    }
    await tab.session?.close().catch((e) => showError(e, `Saving ${this.pathOf(tab)}`));
    tab.stop();
    tab.editor?.destroy();
    tab.editor = null;
    tab.session = null;
    tab.loading = null;
    tab.reloadedFrom = null;
    tab.merge = null;
    tab.pane.dataset.path = path;
    replace(tab.pane);
    const moved: S.Action = { type: 'navigated', id: tab.id, path, how };
    const i = S.indexOf(this.state, tab.id);
    if (i >= 0) this.activate(i, moved);
    else this.update(moved);
    return true;
  }

  // Back or forward in the tab in view. A page that another tab shows is shown there.
  async history(step: -1 | 1): Promise<void> {
    const tab = this.shown();
    const target = S.historyTarget(this.state, step);
    if (!tab || !target) return;
    if (target.other >= 0) return this.activate(target.other);
    this.update({ type: 'historyTaken', id: tab.id, step });
    if (!(await this.navigate(tab, target.path, step < 0 ? 'back' : 'forward')))
      this.update({ type: 'historyGiven', id: tab.id, step, path: target.path });
    await tab.loading;
  }

  cycleTab(step: 1 | -1): void {
    if (this.state.tabs.length < 2) return;
    this.activate(S.cycled(this.state, step));
  }

  hasTabs(): number {
    return this.state.tabs.length;
  }

  canGo(step: -1 | 1): boolean {
    return S.canGo(this.state, step);
  }

  private load(tab: Tab): Promise<void> {
    tab.loading ??= this.loadTab(tab);
    return tab.loading;
  }

  private async loadTab(tab: Tab): Promise<void> {
    const vault = this.vault;
    if (!vault) return;
    const path = this.pathOf(tab);
    const pane = tab.pane;
    if (!S.isTextPage(path, basename(path)) && !(await this.showFile(tab, vault.id))) return;
    const session = new PageSession(path, pageIO(vault.id));
    tab.session = session;
    try {
      await session.load();
    } catch (error) {
      replace(pane, openError('page', error));
      return;
    }
    // Gone to another page or closed while this one was read.
    if (tab.session !== session || !this.isOpen(tab)) return;
    const editor = createEditor(pane, session.text, {
      readOnly: vault.role === 'view',
      onChange: (t) => {
        session.edit(t);
        this.schedulePanels();
      },
      completions: (q) => wikiCompletions(q, this.pageNames(), this.resolver, 50, this.pathOf(tab)),
      onToggleTask: (ln) => void this.toggleTask(tab, ln),
      loadImage: (target) => this.imageData(vault.id, this.pathOf(tab), target),
      onFollowLink: (target, kind) => {
        const to =
          kind === 'wiki' ? this.resolver.resolveWiki(target) : this.resolver.resolveMarkdown(target, this.pathOf(tab));
        // A link followed shows its page in this tab, as a browser does; Alt+Left comes back.
        if (to) void this.openPage(to, undefined, true);
        else if (kind === 'markdown' && /^https?:\/\//i.test(target))
          void invoke('open_external', { target }).catch((e) => showError(e, 'Open link'));
        else if (kind === 'wiki') void this.createLinked(target);
      },
      onFiles: (files, at, dropped) => void this.attach(tab, files, at, dropped),
      onHistory: (step) => void this.history(step),
      onPlace: () => this.saveSoon(),
    });
    tab.editor = editor;
    // What the page holds, for scripts that look at the window from outside (its tests).
    Object.defineProperty(pane, 'pageText', { get: () => editor.text(), configurable: true });
    // Only a page driven by automation, which the program allows in its test mode alone.
    if (navigator.webdriver)
      Object.defineProperty(pane, 'holdSavePause', {
        value: (held: boolean) => session.holdSavePause(held),
        configurable: true,
      });
    tab.stop = session.onChange((s, why) => {
      if (why === 'reloaded') {
        // A reload to the same text (a new revision of it) keeps what the text was before.
        const before = editor.text();
        if (before !== s.text) tab.reloadedFrom = before;
        editor.setText(s.text);
        this.markMerge(tab, true);
      }
      this.paint();
      if (this.shown() === tab) this.paintBanner();
      if (why === 'conflict' && this.shown() === tab) void this.askMerge(tab);
      if (why === 'reloaded' || why === 'loaded') this.schedulePanels();
    });
    const place = S.tabOf(this.state, tab.id)?.place;
    if (place) editor.restorePlace(place);
    this.paint();
    this.paintBanner();
    this.panelsAfterPaint();
    if (this.shown() === tab) editor.focus();
  }

  // Files pasted or dropped into a page are stored beside it and named in it where they
  // came: a picture as an embed on a line of its own, another file as a link.
  private async attach(tab: Tab, files: File[], at: number, dropped: boolean): Promise<void> {
    const vault = this.vault;
    if (!vault || !tab.editor) return;
    const folder = attachmentFolder(this.pathOf(tab));
    const taken = new Set(this.entries.map((e) => e.path));
    const links = await storeFiles(vault.id, folder, files, taken, vault.foldsCase === true);
    if (!links.length || !tab.editor) return;
    const doc = tab.editor.view.state.doc;
    const given = Math.max(0, Math.min(at, doc.length));
    const place = dropped ? dropPlace(doc.toString(), given) : { at: given, ownLine: false };
    const line = doc.lineAt(place.at);
    tab.editor.insertAt(place.at, namingText(links, place.at, line, doc.length, place.ownLine));
    await this.refreshTree();
  }

  private async createLinked(target: string, ask = true): Promise<void> {
    const placed = placeLinked(target);
    // Refused before it is offered: the name it would get is what the dialogs refuse too.
    if ('error' in placed) return showError(placed.error, `New page “${visibleName(target)}”`);
    const path = placed.path;
    // A page of that name there already is opened, never made again over its links.
    const there = this.entries.find((e) => !e.isDir && e.path.normalize('NFC') === path);
    if (there) return this.openPage(there.path);
    if (
      ask &&
      !(await confirmDialog({
        title: 'New page',
        message: `No page is named “${visibleName(target)}”. Create “${visibleName(path)}”?`,
        confirm: 'Create',
      }))
    )
      return;
    try {
      await invoke('fs_write', { vault: this.vault!.id, path, text: '', parentRev: 0 });
      await this.refreshTree();
      await this.openPage(path);
    } catch (error) {
      // Made meanwhile (another device, another program): it is there to open.
      if (isStaleWrite(error)) {
        await this.refreshTree();
        return this.openPage(path);
      }
      showError(error, 'New page');
    }
  }

  // Shows a file that is no page; answers true when it reads as one after all.
  private async showFile(tab: Tab, vault: string): Promise<boolean> {
    try {
      const f = await invoke('fs_read', { vault, path: this.pathOf(tab) });
      if (S.pageText(f) !== null) return true;
      replace(
        tab.pane,
        fileView(this.pathOf(tab), f, () => void this.openOutside(vault, this.pathOf(tab))),
      );
    } catch (error) {
      replace(tab.pane, openError('file', error));
    }
    return false;
  }

  private async openOutside(vault: string, path: string): Promise<void> {
    try {
      const place = await invoke('fs_os_path', { vault, path });
      await invoke('open_external', { target: place.path });
    } catch (error) {
      showError(error, 'Open');
    }
  }

  private imageData(vault: string, from: string, target: string): Promise<string | null> {
    return this.images.data(vault, this.resolver.resolveMarkdown(target, from) ?? this.resolver.resolveWiki(target));
  }

  // Ticks a task with the command that checks the line still reads as it did: the page is
  // saved first, so the line named is the line on disk.
  private async toggleTask(tab: Tab, line: number): Promise<void> {
    const s = tab.session;
    if (!s || !this.vault) return;
    await s.flush();
    if (s.conflict) return;
    const args = taskSetArgs(this.vault.id, this.pathOf(tab), s.base.text, line);
    if (!args) return;
    try {
      await invoke('task_set', args);
      await s.changedRemotely();
    } catch (error) {
      showError(error, 'Task');
      await s.changedRemotely();
    }
  }

  // Shows the tab at `i`, after the changes of the record that lead there (a tab opened, a
  // page the tab goes to), all drawn in one paint.
  private activate(i: number, ...before: S.Action[]): void {
    this.update(...before);
    const leaving = this.shown();
    const place = leaving && this.state.active !== i && leaving.editor ? leaving.editor.place() : null;
    const rec = this.state.tabs[i];
    const tab = rec && this.liveOf(rec);
    const wasLoading = !!tab?.loading;
    if (rec) this.tree.reveal(rec.path);
    this.dispatch({ type: 'activated', index: i, leaving: place });
    if (tab && wasLoading && tab.editor && rec.place && leaving !== tab) tab.editor.restorePlace(rec.place);
    if (tab) this.strip.reveal(tab);
    this.paintBanner();
    this.paintPanels();
    tab?.editor?.focus();
    this.saveSoon();
  }

  async closeTab(i = this.state.active): Promise<void> {
    const tab = this.liveAt(i);
    if (!tab) return;
    if (tab.session?.conflict) {
      const ok = await confirmDialog({
        title: 'Close page',
        message: 'This page has a conflict that is not settled. Your text would be lost.',
        confirm: 'Close without saving',
        danger: true,
      });
      if (!ok) return;
    } else {
      await tab.session?.close().catch((e) => showError(e, `Saving ${this.pathOf(tab)}`));
    }
    // Closed meanwhile (the key pressed twice): the tabs beside it stay.
    const at = S.indexOf(this.state, tab.id);
    if (at < 0) return;
    tab.stop();
    tab.editor?.destroy();
    tab.pane.remove();
    this.live.delete(tab.id);
    const closed: S.Action = { type: 'closed', index: at };
    // None in view after it (it was the one): its neighbour shows, in the same paint.
    const left = S.reduce(this.state, closed);
    if (left.tabs.length && left.active < 0) return this.activate(Math.min(at, left.tabs.length - 1), closed);
    this.dispatch(closed);
    if (this.state.tabs.length === 0) {
      replace(this.editors, emptyState(NO_PAGE_TEXT));
      this.paintBanner();
      this.paintPanels();
    }
    this.saveSoon();
  }

  private drawTab(t: Tab): HTMLElement {
    const step = (by: 1 | -1) => {
      const i = S.indexOf(this.state, t.id);
      this.activate((i + (by > 0 ? 1 : this.state.tabs.length - 1)) % this.state.tabs.length);
      (this.tabBar.querySelector('[aria-selected="true"]') as HTMLElement | null)?.focus();
    };
    return pageTab(this.pathOf(t), t.session, this.shown() === t, {
      show: () => {
        // A tab closed between the press and the release is no longer there to show.
        const i = S.indexOf(this.state, t.id);
        if (i >= 0) this.activate(i);
      },
      step,
      close: () => void this.closeTab(S.indexOf(this.state, t.id)),
    });
  }

  // Every tab, those a start left unopened too, in a list to choose from.
  private async allTabs(): Promise<void> {
    const s = this.state;
    const chosen = await pickDialog('Open pages', "Type a page's name", (q) =>
      S.allTabs(s, q).map((t) => ({ id: t.path, title: shownName(basename(t.path)), hint: t.hint })),
    );
    if (chosen) await this.openPage(chosen.id);
  }

  private bannerDrawn = '';
  private paintBanner(): void {
    const tab = this.shown();
    const s = tab?.session;
    this.banner.dataset.state = s?.state ?? 'none';
    const merge = tab && s ? this.conflicts.unseenMerge(this.pathOf(tab)) : null;
    const marked = tab?.merge?.marked ?? false;
    const drawn = bannerKey(this.state.active, s, merge ? merge.rev : null, marked);
    if (drawn === this.bannerDrawn) return;
    this.bannerDrawn = drawn;
    if (!tab || !s) return replace(this.banner);
    replace(
      this.banner,
      bannerParts(s, merge && { marked }, {
        merge: () => void this.askMerge(tab),
        seen: () => merge && this.conflicts.seeMerge(merge),
      }),
    );
  }

  // A page the server merged has the lines the other device's edit brought marked, until the
  // merge is seen (here or in the conflicts view).
  private paintMerges(): void {
    for (const t of this.tabs()) this.markMerge(t);
    this.paintBanner();
  }

  private markMerge(tab: Tab, reloaded = false): void {
    const editor = tab.editor;
    if (!editor || !tab.session) return;
    const { next, lines } = S.mergeMarked(tab, this.conflicts.unseenMerge(this.pathOf(tab)), editor.text(), reloaded);
    tab.merge = next.merge;
    tab.reloadedFrom = next.reloadedFrom;
    if (lines) editor.markMerged(lines);
  }

  private async askMerge(tab: Tab): Promise<void> {
    const s = tab.session;
    const c = s?.conflict;
    if (!s || !c || document.querySelector('dialog[open]')) return;
    const answer = await mergeDialog(
      `“${visibleName(basename(this.pathOf(tab)))}” changed elsewhere`,
      { label: 'Your version', text: c.mine },
      { label: 'The other version', text: c.theirs.text },
      c.merged,
      c.conflicts,
    );
    if (!answer.choice) return;
    await s.resolve(answer.choice, answer.merged);
    tab.editor?.setText(s.text);
    this.paintBanner();
    this.paintPanels();
  }

  // Changes from elsewhere reach the open pages: a clean page reloads, an edited one is flagged.
  private changedElsewhere(c: Change): void {
    for (const tab of this.tabs()) {
      if (c.op === 'rename' && c.fromPath === this.pathOf(tab)) {
        this.dispatch({ type: 'moved', id: tab.id, path: c.path });
        tab.session?.renamed(c.path);
        this.saveSoon();
      }
      if (this.pathOf(tab) === c.path && tab.session) void tab.session.changedRemotely(c.rev);
    }
    this.schedulePanels();
  }

  private renamedHere(from: string, to: string, entry: FileEntry): void {
    const was = new Map(this.state.tabs.map((t) => [t.id, t.path]));
    this.dispatch({ type: 'renamedHere', from, to });
    for (const rec of this.state.tabs) {
      const session = this.liveOf(rec).session;
      if (was.get(rec.id) === from) session?.renamed(to, entry.rev);
      else if (rec.path !== was.get(rec.id)) session?.renamed(rec.path);
    }
    this.saveSoon();
  }

  // Side panels ----------------------------------------------------------------------------

  // After the frame that shows an opened page: the panels never hold up its text.
  private panelsAfterPaint(): void {
    clearTimeout(this.panelTimer);
    requestAnimationFrame(() => {
      clearTimeout(this.panelTimer);
      this.panelTimer = window.setTimeout(() => this.paintPanels(), 0);
    });
  }

  private schedulePanels(): void {
    clearTimeout(this.panelTimer);
    this.panelTimer = window.setTimeout(() => this.paintPanels(), 200);
  }

  private paintPanels(): void {
    const ctx = this.context();
    if (this.state.info === 'outline') paintOutline(this.outlineEl, ctx);
    else if (this.state.info === 'properties') paintProperties(this.propsEl, ctx);
    else {
      const path = ctx?.activePath() ?? null;
      const known = this.known;
      if (!path || !known) return paintBacklinks(this.backlinksEl, ctx, []);
      void known.worker
        .request<Backlink[]>('query', { path })
        .then((links) => {
          if (this.known === known && S.activeTab(this.state)?.path === path)
            paintBacklinks(this.backlinksEl, this.context(), links, !known.pagesRead);
        })
        .catch(() => paintBacklinks(this.backlinksEl, this.context(), []));
    }
  }

  private paintConflictCount(): void {
    const n = this.conflicts.count();
    this.conflictsTab.textContent = n ? `Conflicts (${n})` : 'Conflicts';
  }

  // Actions --------------------------------------------------------------------------------

  async quickSwitch(): Promise<void> {
    // Nothing is offered for creation before the vault's names are known: a page there
    // already would be made again.
    const chosen = await pickDialog(
      'Open a page',
      "Type a page's name",
      (q) =>
        wikiCompletions(q, this.pageNames(), this.resolver, 50).map((c) => ({
          id: c.path,
          title: c.label,
          hint: c.detail,
        })),
      {
        create: true,
        reading: () => (this.known?.namesKnown ? null : "Still reading the vault's page names…"),
        followNames: (again) => {
          this.namesHeard.add(again);
          return () => this.namesHeard.delete(again);
        },
      },
    );
    if (chosen?.create) await this.createLinked(chosen.title, false);
    else if (chosen) await this.openPage(chosen.id);
  }

  showSide(n: 'files' | 'search' | 'conflicts'): void {
    this.sideSelect(n, n !== 'search');
    if (n === 'files') this.tree.focusTree();
  }

  showInfo(n: InfoTab): void {
    this.infoSelect(n, true);
  }

  newPage(): Promise<void> {
    return this.tree.newPage();
  }

  // The open page's entry in the tree, for the rename and move actions.
  private activeNode() {
    const path = S.activeTab(this.state)?.path;
    return path ? { path, name: basename(path), isDir: false, children: [] } : null;
  }

  async renameActive(): Promise<void> {
    const node = this.activeNode();
    if (node) await this.tree.rename(node);
  }

  async moveActive(): Promise<void> {
    const node = this.activeNode();
    if (node) await this.tree.moveTo(node);
  }

  hasPage(): boolean {
    return this.state.active >= 0;
  }

  // The same page as the desktop entry's "Today's note" and the captures into the day:
  // "Daily/YYYY-MM-DD.md" by the local date, made from "Templates/Daily.md" when the vault
  // has one.
  async openToday(): Promise<void> {
    await this.opening;
    const vault = this.vault;
    if (!vault) return;
    const date = S.todayText(new Date());
    const path = S.dailyPath(date);
    if (!this.entries.some((e) => e.path === path)) {
      let text = `# ${date}\n`;
      try {
        const template = await invoke('fs_read', { vault: vault.id, path: 'Templates/Daily.md' });
        if (typeof template.text === 'string') text = template.text.split('{{date}}').join(date);
      } catch {
        // No template: the plain heading.
      }
      try {
        await invoke('fs_write', { vault: vault.id, path, text, parentRev: 0 });
      } catch (error) {
        // Made meanwhile (a capture, a sync): it is opened as it is.
        if ((error as { code?: string }).code !== 'conflict') return showError(error, "Today's note");
      }
      await this.refreshTree();
    }
    await this.openPage(path);
  }

  async saveNow(): Promise<void> {
    const session = this.shown()?.session;
    if (!session) return;
    await session.flush();
    // A save that met a newer version or failed says so in the page's banner, not here.
    if (session.state === 'saved') notify('Saved');
  }
}
