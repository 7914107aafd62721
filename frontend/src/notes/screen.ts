// The notes screen: the vault switcher, pins, the file tree, search and conflicts on the
// left; tabs of open pages with their editors in the middle; the open page's outline,
// backlinks and properties on the right.
import { h, replace, uid } from "../dom";
import { invoke, onEvent } from "../client";
import { confirmDialog, notify, pickDialog, showError } from "../shell";
import { currentVault, vaults as vaultList, loadVaults, settings } from "../state";
import { visibleName } from "../names";
import { WorkerClient, workerUrls } from "../workers";
import type { NotesContext } from "./context";
import { errorText } from "../errors";
import { createEditor, type EditorPlace, type PageEditor } from "./editor";
import { PageSession, type PageIO } from "./save";
import { mergeDialog } from "./merge_dialog";
import { broughtLines } from "./merge";
import { TreeView, shownName } from "./tree_view";
import { ancestors } from "./tree";
import { WORKSPACE_KEY, readWorkspace, restorable, sameWorkspace, tabsToOpen, withWorkspace, type TabPlace, type Workspace } from "./workspace";
import { TabStrip } from "./tabs";
import { attachmentFolder, attachmentLink, attachmentName, freeAttachmentPath, isImage } from "./attachments";
import type { FileEntry, VaultInfo } from "../commands.gen";
import { VaultFeed, type Change } from "./vault_feed";
import { LinkResolver, basename } from "../links";
import { wikiCompletions } from "./completion";
import { taskSetArgs } from "./tasks";
import { paintBacklinks, paintOutline, paintProperties } from "./panels";
import { SearchView } from "./search_view";
import { ReadGate } from "./read_gate";
import { ConflictsView } from "./conflicts_view";
import { editSpaces } from "./spaces_dialog";
import { vaultBadges } from "./vaults";
import type { Backlink } from "./backlinks";
import { onVaultWritten } from "../navigation";

interface Tab {
  path: string;
  session: PageSession | null; // none for a file shown, not edited (an image)
  editor: PageEditor | null;
  pane: HTMLElement;
  stop: () => void;
  // Read when the tab is first shown: tabs brought back at a start wait until then.
  loading: Promise<void> | null;
  // Where the person was in the page, while its editor is hidden or not made yet.
  place: EditorPlace | null;
  back: string[]; // the pages this tab showed before, the latest last
  forward: string[];
  // The text shown before the last reload from elsewhere, until a merge claims it or a sync
  // says there was none.
  reloadedFrom: string | null;
  // The server's merge of the page that the tab shows marked: the text before it, and
  // whether its lines are marked yet (the merged text may not have come in yet).
  merge: { key: string; before: string; marked: boolean } | null;
}

// Each vault's workspace while the notes screen is down (another screen shows): the tabs
// come back as they were, without a round through the settings file.
const keptWorkspaces = new Map<string, Workspace>();
// The settings' workspaces as this window last wrote them. Written with prefs_put alone: the
// settings view is not set again for it, which would apply the whole look anew (a frame lost
// in the middle of a scroll of the tree).
let storedWorkspaces: unknown;
function stored(): unknown {
  if (storedWorkspaces === undefined) storedWorkspaces = settings.get()[WORKSPACE_KEY];
  return storedWorkspaces;
}
const IMAGE_FILE = /\.(png|jpe?g|gif|webp|avif|bmp|svg)$/i;

export function todayText(now: Date): string {
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}`;
}

export function dailyPath(date: string): string {
  return `Daily/${date}.md`;
}

function toBase64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// A pinned page, as this screen keeps it among the pins (which hold what they are given).
interface Pin {
  vault: string;
  path: string;
}

const isPin = (p: unknown): p is Pin => !!p && typeof p === "object" && typeof (p as Pin).vault === "string" && typeof (p as Pin).path === "string";

const sideTabs = ["files", "search", "conflicts"] as const;
const infoTabs = ["outline", "backlinks", "properties"] as const;

function tablist<T extends string>(label: string, names: readonly T[], titles: Record<T, string>, pick: (n: T) => void) {
  const id = uid("tabs");
  const buttons = new Map<T, HTMLButtonElement>();
  const el = h("div", { class: "panel-tabs", role: "tablist", "aria-label": label });
  const select = (n: T, focus = false) => {
    for (const [name, b] of buttons) {
      b.setAttribute("aria-selected", String(name === n));
      b.tabIndex = name === n ? 0 : -1;
    }
    if (focus) buttons.get(n)!.focus();
    pick(n);
  };
  names.forEach((n, i) => {
    const b = h(
      "button",
      {
        type: "button",
        role: "tab",
        id: `${id}-${n}`,
        class: "panel-tab",
        dataset: { tab: n },
        "aria-controls": `${id}-${n}-panel`,
        onClick: () => select(n),
        onKeydown: (e: KeyboardEvent) => {
          if (e.key === "ArrowRight" || e.key === "ArrowLeft") {
            e.preventDefault();
            select(names[(i + (e.key === "ArrowRight" ? 1 : names.length - 1)) % names.length]!, true);
          }
        },
      },
      titles[n],
    ) as HTMLButtonElement;
    buttons.set(n, b);
    el.appendChild(b);
  });
  const panel = (n: T, body: HTMLElement) =>
    h("div", { role: "tabpanel", id: `${id}-${n}-panel`, class: "panel-body", "aria-labelledby": `${id}-${n}`, dataset: { panel: n } }, body);
  return { el, select, panel, buttons };
}

export class NotesScreen {
  private el: HTMLElement;
  private vault: VaultInfo | null = null;
  private feed: VaultFeed | null = null;
  private entries: FileEntry[] = [];
  private resolver = new LinkResolver();
  private worker: WorkerClient | null = null;
  private tabs: Tab[] = [];
  private active = -1;
  private tree: TreeView;
  private search: SearchView;
  private conflicts: ConflictsView;
  private stops: (() => void)[] = [];
  private tabBar: HTMLElement;
  private strip: TabStrip<Tab>;
  private allTabsButton: HTMLButtonElement;
  // The saved workspace's tabs a start did not open (past the most it opens), either side of
  // the opened ones: saved again with them, and listed with them to open when chosen.
  private laterTabs: { before: TabPlace[]; after: TabPlace[] } = { before: [], after: [] };
  private banner: HTMLElement;
  private editors: HTMLElement;
  private switcher: HTMLElement;
  private pinsEl: HTMLElement;
  private pins: { pinned: Pin[]; favorites: unknown[] } = { pinned: [], favorites: [] };
  private outlineEl = h("div", { class: "outline-panel" });
  private backlinksEl = h("div", { class: "backlinks-panel" });
  private propsEl = h("div", { class: "props-panel" });
  private sideSelect: (n: (typeof sideTabs)[number], focus?: boolean) => void;
  private infoSelect: (n: (typeof infoTabs)[number], focus?: boolean) => void;
  private infoShown: (typeof infoTabs)[number] = "outline";
  private conflictsTab: HTMLButtonElement;
  private panelTimer = 0;
  private treeTimer = 0;
  private searchTimer = 0;
  private generation = 0;
  // The vault's page reads for the backlinks give way to a search.
  private reads = new ReadGate();
  private restoring = false;
  private saveTimer = 0;
  private savedWorkspace: Workspace | null = null;
  private imageHashes = new Map<string, string>();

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
    this.conflicts = new ConflictsView(() => this.context(), () => {
      this.paintConflictCount();
      this.paintMerges();
    });
    this.switcher = h("div", { class: "vault-switcher" });
    this.pinsEl = h("div", { class: "pins" });

    const panes = { files: h("div", { class: "files-pane" }, this.pinsEl, this.tree.el), search: this.search.el, conflicts: this.conflicts.el };
    const side = tablist("Vault panels", sideTabs, { files: "Files", search: "Search", conflicts: "Conflicts" }, (n) => {
      for (const k of sideTabs) sidePanels[k].hidden = k !== n;
      if (n === "search") setTimeout(() => this.search.input.focus(), 0);
      if (n === "conflicts") void this.conflicts.refresh();
    });
    const sidePanels = Object.fromEntries(sideTabs.map((k) => [k, side.panel(k, panes[k])])) as unknown as Record<(typeof sideTabs)[number], HTMLElement>;
    this.sideSelect = side.select;
    this.conflictsTab = side.buttons.get("conflicts")!;

    const info = tablist("Page panels", infoTabs, { outline: "Outline", backlinks: "Backlinks", properties: "Properties" }, (n) => {
      this.infoShown = n;
      for (const k of infoTabs) infoPanels[k].hidden = k !== n;
      this.paintPanels();
      this.saveSoon();
    });
    const infoPanels = { outline: info.panel("outline", this.outlineEl), backlinks: info.panel("backlinks", this.backlinksEl), properties: info.panel("properties", this.propsEl) };
    this.infoSelect = info.select;

    this.tabBar = h("div", { class: "page-tabs", role: "tablist", "aria-label": "Open pages" });
    this.strip = new TabStrip<Tab>(this.tabBar, (t) => this.tabKey(t), (t) => this.drawTab(t));
    // The strip's scrollbar is hidden (an overlaid one took the clicks meant for the tabs): the
    // wheel scrolls it sideways, and the list beside it reaches every tab.
    this.tabBar.addEventListener(
      "wheel",
      (e) => {
        if (Math.abs(e.deltaY) <= Math.abs(e.deltaX) || this.tabBar.scrollWidth <= this.tabBar.clientWidth) return;
        e.preventDefault();
        this.tabBar.scrollLeft += e.deltaMode === WheelEvent.DOM_DELTA_LINE ? e.deltaY * 20 : e.deltaY;
      },
      { passive: false },
    );
    this.allTabsButton = h("button", { type: "button", class: "icon-button page-tabs-all", "aria-label": "All open pages", title: "All open pages", hidden: true, onClick: () => void this.allTabs() }, "⌄") as HTMLButtonElement;
    this.banner = h("div", { class: "page-banner", role: "status", "aria-live": "polite" });
    this.editors = h("div", { class: "page-editors" });
    this.el = h(
      "div",
      { class: "notes" },
      h("aside", { class: "notes-side", "aria-label": "Vault" }, this.switcher, side.el, Object.values(sidePanels)),
      h("section", { class: "notes-main", "aria-label": "Pages" }, h("div", { class: "page-tabs-row" }, this.tabBar, this.allTabsButton), this.banner, this.editors),
      h("aside", { class: "notes-info", "aria-label": "This page" }, info.el, Object.values(infoPanels)),
    );
    host.appendChild(this.el);
    this.el.addEventListener("scroll", () => (this.lastScroll = performance.now()), { capture: true, passive: true });
    side.select("files");
    info.select("outline");

    this.stops.push(
      onEvent("change", (p) => this.feed?.onEvent(p)),
      onEvent("sync", (p) => {
        this.feed?.onEvent(p);
        if (this.vault && p?.vault === this.vault.id && p.status) {
          this.conflicts.status = p.status;
          this.conflicts.paint();
          this.paintMerges();
        }
      }),
      onVaultWritten((vault) => this.feed?.onEvent({ type: "change", vault })),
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
    void this.closeVault();
    this.el.remove();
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
      activePath: () => this.tabs[this.active]?.path ?? null,
      activeSession: () => this.tabs[this.active]?.session ?? null,
      editActive: (text) => {
        const tab = this.tabs[this.active];
        if (!tab?.session) return;
        if (tab.editor) tab.editor.setText(text);
        tab.session.edit(text);
        this.schedulePanels();
      },
      gotoLine: (line) => this.tabs[this.active]?.editor?.gotoLine(line),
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
      replace(this.editors, h("div", { class: "empty-state" }, h("p", null, list.length ? "Choose a vault to open." : "No vault yet: create one or keep a copy of one in the welcome or the settings.")));
      this.conflicts.paint();
      return;
    }
    const vault = this.vault;
    this.feed = new VaultFeed(invoke, vault.id, vault.mode === "copy", undefined, this.reads);
    this.worker = new WorkerClient(workerUrls.backlinks);
    const worker = this.worker;
    const ask = (kind: string, args: object) => void worker.request(kind, args).catch(() => undefined);
    this.feed.add({
      files: (entries) => {
        this.setEntries(entries);
        ask("files", { paths: entries.filter((e) => !e.isDir).map((e) => e.path) });
      },
      page: (path, text) => {
        ask("page", { path, text });
        this.schedulePanels();
      },
      remove: (path) => ask("remove", { path }),
      rename: (from, to) => ask("rename", { from, to }),
      changed: (c) => {
        if (c.op === "put") ask("file", { path: c.path });
        this.changedElsewhere(c);
        this.scheduleTree();
        clearTimeout(this.searchTimer);
        this.searchTimer = window.setTimeout(() => this.search.refresh(), 500);
      },
    });
    replace(this.editors, h("div", { class: "empty-state" }, h("p", null, "Open a page from the tree, or press Ctrl+P to find one.")));
    try {
      await this.feed.start();
      if (gen === this.generation) await this.restoreWorkspace(vault.id, gen);
    } catch (error) {
      showError(error, `Opening ${vault.name || vault.id}`);
    }
    void this.loadPins();
    void this.loadSpaces();
    void this.conflicts.refresh();
  }

  private async closeVault(): Promise<void> {
    this.keepWorkspace();
    this.laterTabs = { before: [], after: [] };
    this.imageHashes.clear();
    const tabs = this.tabs.splice(0);
    this.active = -1;
    for (const t of tabs) {
      await t.session?.close().catch((e) => showError(e, `Saving ${t.path}`));
      t.stop();
      t.editor?.destroy();
    }
    this.paintTabs();
    this.feed?.stop();
    this.feed = null;
    this.worker?.terminate();
    this.worker = null;
    this.vault = null;
    this.entries = [];
  }

  private setEntries(entries: FileEntry[]): void {
    this.entries = entries;
    this.resolver = new LinkResolver(entries.filter((e) => !e.isDir).map((e) => e.path));
    this.tree.setEntries(entries);
    this.conflicts.paint();
    this.imagesChanged(entries);
  }

  // An embed draws as soon as its file is there, and again when the file changes: the
  // pictures read before are forgotten for the files that came or changed.
  private imagesChanged(entries: FileEntry[]): void {
    const vault = this.vault?.id;
    if (!vault) return;
    let changed = false;
    const seen = new Map<string, string>();
    for (const e of entries) {
      if (e.isDir || !IMAGE_FILE.test(e.path)) continue;
      seen.set(e.path, e.hash);
      if (this.imageHashes.get(e.path) !== e.hash) {
        changed = true;
        this.imageCache.delete(vault + "\n" + e.path);
      }
    }
    for (const path of this.imageHashes.keys()) {
      if (!seen.has(path)) {
        changed = true;
        this.imageCache.delete(vault + "\n" + path);
      }
    }
    this.imageHashes = seen;
    if (!changed) return;
    for (const [key, got] of this.imageCache) void got.then((url) => url === null && this.imageCache.get(key) === got && this.imageCache.delete(key));
    for (const t of this.tabs) t.editor?.refreshImages();
  }

  // The workspace -------------------------------------------------------------------------

  private workspace(): Workspace {
    const open = new Set(this.tabs.map((t) => t.path));
    const before = this.laterTabs.before.filter((t) => !open.has(t.path));
    const after = this.laterTabs.after.filter((t) => !open.has(t.path));
    const opened = this.tabs.map((t, i) => {
      const place = (i === this.active && t.editor ? t.editor.place() : t.place) ?? { anchor: 0, head: 0, top: 0 };
      return { path: t.path, anchor: place.anchor, head: place.head, top: place.top };
    });
    return {
      tabs: [...before, ...opened, ...after],
      active: this.active < 0 ? -1 : before.length + this.active,
      folders: this.tree.openFolders(),
      info: this.infoShown,
    };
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
    const vault = this.vault.id;
    const ws = this.workspace();
    keptWorkspaces.set(vault, ws);
    if (sameWorkspace(ws, this.savedWorkspace)) return;
    this.savedWorkspace = ws;
    storedWorkspaces = withWorkspace(stored(), vault, ws);
    void invoke("prefs_put", { prefs: { [WORKSPACE_KEY]: storedWorkspaces } }).catch(() => undefined);
  }

  private async restoreWorkspace(vault: string, gen: number): Promise<void> {
    const all = stored() as Record<string, unknown> | undefined;
    const ws = keptWorkspaces.get(vault) ?? readWorkspace(all && typeof all === "object" ? all[vault] : undefined);
    this.savedWorkspace = ws;
    if (!ws) return;
    const files = new Set<string>();
    const folders = new Set<string>();
    for (const e of this.entries) {
      if (e.isDir) folders.add(e.path.replace(/\/+$/, ""));
      else files.add(e.path);
      for (const a of ancestors(e.path)) folders.add(a);
    }
    const r = restorable(ws, (p) => files.has(p), (f) => folders.has(f));
    this.restoring = true;
    try {
      this.tree.setOpenFolders(r.folders);
      if (r.info !== this.infoShown) this.infoSelect(r.info);
      if (r.tabs.length) this.editors.querySelector(".empty-state")?.remove();
      const run = tabsToOpen(r.tabs, r.active);
      this.laterTabs = { before: run.before, after: run.after };
      // The tabs are made first and drawn once, by the activation (or below, with none active).
      for (const t of run.tabs) {
        const tab = this.newTab(t.path);
        tab.place = { anchor: t.anchor, head: t.head, top: t.top };
      }
      if (run.active >= 0) {
        this.activate(run.active);
        await this.tabs[run.active]?.loading;
      } else this.paintTabs();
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
    try {
      const entries = await invoke("fs_tree", { vault });
      if (this.vault?.id === vault) this.setEntries(entries);
    } catch (error) {
      showError(error, "Files");
    }
  }

  private scheduleTree(): void {
    clearTimeout(this.treeTimer);
    this.treeTimer = window.setTimeout(() => void this.refreshTree(), 250);
  }

  private paintSwitcher(): void {
    const v = this.vault;
    replace(
      this.switcher,
      h(
        "button",
        { type: "button", class: "vault-button", "aria-haspopup": "dialog", title: "Switch vault (Ctrl+Shift+O)", onClick: () => void this.pickVault() },
        h("span", { class: "vault-name" }, v ? visibleName(String(v.name || v.id)) : "No vault"),
        v ? vaultBadges(v).map((b) => h("span", { class: "badge", title: b.title, dataset: { badge: b.text } }, b.text)) : null,
      ),
    );
  }

  async pickVault(): Promise<void> {
    const list = await loadVaults().catch(() => vaultList.get());
    const chosen = await pickDialog("Vaults", "Type a vault's name", (q) =>
      list
        .filter((v) => String(v.name || v.id).toLowerCase().includes(q.trim().toLowerCase()))
        .map((v) => ({ id: v.id, title: String(v.name || v.id), hint: vaultBadges(v).map((b) => b.text).join(" · ") })),
    );
    if (chosen) currentVault.set(chosen.id);
  }

  // Spaces and pins ------------------------------------------------------------------------

  private async loadSpaces(): Promise<void> {
    try {
      const spaces = await invoke("spaces_list", {});
      this.search.setSpaces(spaces, null);
    } catch (error) {
      showError(error, "Spaces");
    }
  }

  async spaces(): Promise<void> {
    const saved = await editSpaces(vaultList.get());
    if (saved) this.search.setSpaces(saved, null);
  }

  private async loadPins(): Promise<void> {
    try {
      const got = await invoke("pins_get", {});
      this.pins = { pinned: got.pinned.filter(isPin), favorites: got.favorites };
    } catch {
      this.pins = { pinned: [], favorites: [] };
    }
    this.paintPins();
  }

  private paintPins(): void {
    const here = this.pins.pinned.filter((p) => p.vault === this.vault?.id);
    if (here.length === 0) return replace(this.pinsEl);
    replace(
      this.pinsEl,
      h("h3", { class: "pins-title", id: "notes-pins-title" }, "Pinned"),
      h(
        "ul",
        { class: "pins-list", "aria-labelledby": "notes-pins-title" },
        here.map((p) => h("li", null, h("button", { type: "button", class: "link-button pin", dataset: { path: p.path }, onClick: () => void this.openPage(p.path) }, shownName(basename(p.path))))),
      ),
    );
  }

  async togglePin(): Promise<void> {
    const path = this.tabs[this.active]?.path;
    if (!this.vault || !path) return;
    const vault = this.vault.id;
    const pinned = this.pins.pinned.some((p) => p.vault === vault && p.path === path)
      ? this.pins.pinned.filter((p) => !(p.vault === vault && p.path === path))
      : [...this.pins.pinned, { vault, path }];
    try {
      const saved = await invoke("pins_put", { pins: { pinned, favorites: this.pins.favorites } });
      this.pins = { pinned: saved.pinned.filter(isPin), favorites: saved.favorites };
      this.paintPins();
    } catch (error) {
      showError(error, "Pin");
    }
  }

  // Pages ----------------------------------------------------------------------------------

  private io(vault: string): PageIO {
    return {
      read: async (path) => {
        const f = await invoke("fs_read", { vault, path });
        if (typeof f.text !== "string") throw { code: "bad_request", message: "this file is not text" };
        return { text: f.text, rev: f.entry.rev };
      },
      write: (path, text, parentRev) => invoke("fs_write", { vault, path, text, parentRev }),
      digest: async (text) => {
        const subtle = globalThis.crypto?.subtle;
        if (!subtle) return null;
        const bytes = new Uint8Array(await subtle.digest("SHA-256", new TextEncoder().encode(text)));
        return [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
      },
    };
  }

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
    const at = this.tabs.findIndex((t) => t.path === path);
    if (at >= 0) {
      this.activate(at);
      await this.tabs[at]?.loading;
      if (line) this.tabs[at]?.editor?.gotoLine(line);
      return;
    }
    const current = this.tabs[this.active];
    if (here && current) {
      await this.navigate(current, path, "open");
    } else {
      this.editors.querySelector(".empty-state")?.remove();
      this.newTab(path);
      this.activate(this.tabs.length - 1);
    }
    const tab = this.tabs[this.active];
    await tab?.loading;
    if (line && tab?.path === path) tab.editor?.gotoLine(line);
  }

  async openInNewTab(path: string): Promise<void> {
    if (!this.vault) return;
    if (this.tabs.some((t) => t.path === path)) return this.openPage(path);
    this.editors.querySelector(".empty-state")?.remove();
    const current = this.active;
    this.newTab(path, current + 1);
    this.activate(current + 1);
    await this.tabs[current + 1]?.loading;
  }

  private newTab(path: string, at = this.tabs.length): Tab {
    const pane = h("div", { class: "page-pane", role: "tabpanel", dataset: { path }, hidden: true });
    const tab: Tab = { path, session: null, editor: null, pane, stop: () => undefined, loading: null, place: null, back: [], forward: [], reloadedFrom: null, merge: null };
    this.editors.appendChild(pane);
    this.tabs.splice(at, 0, tab);
    if (at <= this.active) this.active++;
    // A tab the start left unopened comes back where the person was in it.
    const later = this.takeLater(path);
    if (later) tab.place = { anchor: later.anchor, head: later.head, top: later.top };
    return tab;
  }

  // The tab shows another page: the one it shows is saved and closed first.
  private async navigate(tab: Tab, path: string, how: "open" | "back" | "forward"): Promise<boolean> {
    if (tab.session?.conflict) {
      notify("Settle this page's conflict before leaving it.");
      return false;
    }
    await tab.session?.close().catch((e) => showError(e, `Saving ${tab.path}`));
    const from = tab.path;
    if (how === "open" || how === "forward") tab.back.push(from);
    if (how === "back") tab.forward.push(from);
    if (how === "open") tab.forward = [];
    tab.stop();
    tab.editor?.destroy();
    tab.editor = null;
    tab.session = null;
    tab.place = null;
    tab.loading = null;
    tab.reloadedFrom = null;
    tab.merge = null;
    tab.path = path;
    tab.pane.dataset.path = path;
    replace(tab.pane);
    const i = this.tabs.indexOf(tab);
    if (i >= 0) this.activate(i);
    return true;
  }

  // Back or forward in the tab in view. A page that another tab shows is shown there.
  async history(step: -1 | 1): Promise<void> {
    const tab = this.tabs[this.active];
    if (!tab) return;
    const list = step < 0 ? tab.back : tab.forward;
    const target = list[list.length - 1];
    if (target === undefined) return;
    const other = this.tabs.findIndex((t) => t !== tab && t.path === target);
    if (other >= 0) return this.activate(other);
    list.pop();
    if (!(await this.navigate(tab, target, step < 0 ? "back" : "forward"))) list.push(target);
    await tab.loading;
  }

  cycleTab(step: 1 | -1): void {
    if (this.tabs.length < 2) return;
    this.activate((this.active + step + this.tabs.length) % this.tabs.length);
  }

  hasTabs(): number {
    return this.tabs.length;
  }

  canGo(step: -1 | 1): boolean {
    const tab = this.tabs[this.active];
    return !!tab && (step < 0 ? tab.back : tab.forward).length > 0;
  }

  private load(tab: Tab): Promise<void> {
    tab.loading ??= this.loadTab(tab);
    return tab.loading;
  }

  private async loadTab(tab: Tab): Promise<void> {
    const vault = this.vault;
    if (!vault) return;
    const path = tab.path;
    const pane = tab.pane;
    const text = /\.(md|txt|markdown)$/i.test(path) || !/\.[A-Za-z0-9]+$/.test(basename(path));
    if (!text) {
      await this.showFile(tab, vault.id);
      return;
    }
    const session = new PageSession(path, this.io(vault.id));
    tab.session = session;
    try {
      await session.load();
    } catch (error) {
      replace(pane, h("p", { class: "page-error", role: "alert" }, `This page cannot be opened: ${errorText(error, { code: true })}`));
      return;
    }
    // Gone to another page or closed while this one was read.
    if (tab.session !== session || !this.tabs.includes(tab)) return;
    const editor = createEditor(pane, session.text, {
      readOnly: vault.role === "view",
      onChange: (t) => {
        session.edit(t);
        this.schedulePanels();
      },
      completions: (q) => wikiCompletions(q, this.entries.filter((e) => !e.isDir).map((e) => e.path), this.resolver),
      onToggleTask: (ln) => void this.toggleTask(tab, ln),
      loadImage: (target) => this.imageData(vault.id, tab.path, target),
      onFollowLink: (target, kind) => {
        const to = kind === "wiki" ? this.resolver.resolveWiki(target) : this.resolver.resolveMarkdown(target, tab.path);
        // A link followed shows its page in this tab, as a browser does; Alt+Left comes back.
        if (to) void this.openPage(to, undefined, true);
        else if (kind === "markdown" && /^https?:\/\//i.test(target)) void invoke("open_external", { target }).catch((e) => showError(e, "Open link"));
        else if (kind === "wiki") void this.createLinked(target);
      },
      onFiles: (files, at) => void this.attach(tab, files, at),
      onHistory: (step) => void this.history(step),
      onPlace: () => this.saveSoon(),
    });
    tab.editor = editor;
    // What the page holds, for scripts that look at the window from outside (its tests).
    Object.defineProperty(pane, "pageText", { get: () => editor.text(), configurable: true });
    // Only a page driven by automation, which the program allows in its test mode alone.
    if (navigator.webdriver) Object.defineProperty(pane, "holdSavePause", { value: (held: boolean) => session.holdSavePause(held), configurable: true });
    tab.stop = session.onChange((s, why) => {
      if (why === "reloaded") {
        // A reload to the same text (a new revision of it) keeps what the text was before.
        const before = editor.text();
        if (before !== s.text) tab.reloadedFrom = before;
        editor.setText(s.text);
        this.markMerge(tab, true);
      }
      this.paintTabs();
      if (this.tabs[this.active] === tab) this.paintBanner();
      if (why === "conflict" && this.tabs[this.active] === tab) void this.askMerge(tab);
      if (why === "reloaded" || why === "loaded") this.schedulePanels();
    });
    if (tab.place) editor.restorePlace(tab.place);
    this.paintTabs();
    this.paintBanner();
    this.panelsAfterPaint();
    if (this.tabs[this.active] === tab) editor.focus();
  }

  // Files pasted or dropped into a page are stored beside it and named in it where they
  // came: a picture as an embed on a line of its own, another file as a link.
  private async attach(tab: Tab, files: File[], at: number): Promise<void> {
    const vault = this.vault;
    if (!vault || !tab.editor) return;
    const folder = attachmentFolder(tab.path);
    const taken = new Set(this.entries.map((e) => e.path));
    const links: { text: string; image: boolean }[] = [];
    for (const file of files) {
      try {
        const bytesBase64 = toBase64(new Uint8Array(await file.arrayBuffer()));
        let path = freeAttachmentPath(folder, attachmentName(file.name, file.type, new Date()), (p) => taken.has(p));
        for (let tries = 0; ; tries++) {
          try {
            await invoke("fs_write", { vault: vault.id, path, bytesBase64, parentRev: 0 });
            break;
          } catch (error) {
            // Taken meanwhile (a sync brought a file of that name): the next free name.
            if ((error as { code?: string }).code !== "conflict" || tries >= 3) throw error;
            taken.add(path);
            path = freeAttachmentPath(folder, basename(path), (p) => taken.has(p));
          }
        }
        taken.add(path);
        links.push({ text: attachmentLink(path, taken, file.type), image: isImage(path, file.type) });
      } catch (error) {
        showError(error, `Adding ${visibleName(file.name || "the file")}`);
      }
    }
    if (!links.length || !tab.editor) return;
    const doc = tab.editor.view.state.doc;
    const pos = Math.max(0, Math.min(at, doc.length));
    const line = doc.lineAt(pos);
    const block = links.some((l) => l.image);
    let text = links.map((l) => l.text).join(block ? "\n" : " ");
    if (block) {
      if (pos > line.from) text = "\n" + text;
      if (pos < line.to || pos === doc.length) text += "\n";
    }
    tab.editor.insertAt(pos, text);
    await this.refreshTree();
  }

  private async createLinked(target: string, ask = true): Promise<void> {
    const path = target.replace(/\.md$/, "") + ".md";
    if (ask && !(await confirmDialog({ title: "New page", message: `No page is named “${visibleName(target)}”. Create “${visibleName(path)}”?`, confirm: "Create" }))) return;
    try {
      await invoke("fs_write", { vault: this.vault!.id, path, text: "", parentRev: 0 });
      await this.refreshTree();
      await this.openPage(path);
    } catch (error) {
      showError(error, "New page");
    }
  }

  private async showFile(tab: Tab, vault: string): Promise<void> {
    try {
      const f = await invoke("fs_read", { vault, path: tab.path });
      if (f.bytesBase64 && /^image\/(png|jpeg|gif|webp|avif|bmp)$/.test(f.mime)) {
        replace(tab.pane, h("div", { class: "file-view" }, h("img", { class: "file-image", alt: visibleName(basename(tab.path)), src: `data:${f.mime};base64,${f.bytesBase64}` })));
      } else if (typeof f.text === "string") {
        replace(tab.pane, h("pre", { class: "file-text" }, f.text));
      } else {
        replace(
          tab.pane,
          h("div", { class: "file-view" }, h("p", null, `“${visibleName(basename(tab.path))}” (${f.mime}, ${f.entry.size} bytes) cannot be shown here.`),
            h("button", { type: "button", class: "button", onClick: () => void this.openOutside(vault, tab.path) }, "Open with another program")),
        );
      }
    } catch (error) {
      replace(tab.pane, h("p", { class: "page-error", role: "alert" }, `This file cannot be opened: ${errorText(error, { code: true })}`));
    }
  }

  private async openOutside(vault: string, path: string): Promise<void> {
    try {
      const place = await invoke("fs_os_path", { vault, path });
      await invoke("open_external", { target: place.path });
    } catch (error) {
      showError(error, "Open");
    }
  }

  private imageCache = new Map<string, Promise<string | null>>();
  private imageData(vault: string, from: string, target: string): Promise<string | null> {
    const path = this.resolver.resolveMarkdown(target, from) ?? this.resolver.resolveWiki(target);
    if (!path) return Promise.resolve(null);
    const key = vault + "\n" + path;
    let got = this.imageCache.get(key);
    if (!got) {
      got = invoke("fs_read", { vault, path })
        .then((f) => (f.bytesBase64 && /^image\/(png|jpeg|gif|webp|avif|bmp)$/.test(f.mime) ? `data:${f.mime};base64,${f.bytesBase64}` : null))
        .catch(() => null);
      this.imageCache.set(key, got);
    }
    return got;
  }

  // Ticks a task with the command that checks the line still reads as it did: the page is
  // saved first, so the line named is the line on disk.
  private async toggleTask(tab: Tab, line: number): Promise<void> {
    const s = tab.session;
    if (!s || !this.vault) return;
    await s.flush();
    if (s.conflict) return;
    const args = taskSetArgs(this.vault.id, tab.path, s.base.text, line);
    if (!args) return;
    try {
      await invoke("task_set", args);
      await s.changedRemotely();
    } catch (error) {
      showError(error, "Task");
      await s.changedRemotely();
    }
  }

  private activate(i: number): void {
    const leaving = this.tabs[this.active];
    if (leaving && this.active !== i && leaving.editor) leaving.place = leaving.editor.place();
    this.active = i;
    this.tabs.forEach((t, k) => (t.pane.hidden = k !== i));
    const tab = this.tabs[i];
    if (tab) {
      this.tree.reveal(tab.path);
      if (!tab.loading) void this.load(tab);
      else if (tab.editor && tab.place && leaving !== tab) tab.editor.restorePlace(tab.place);
    }
    this.paintTabs();
    if (tab) this.strip.reveal(tab);
    this.paintBanner();
    this.paintPanels();
    tab?.editor?.focus();
    this.saveSoon();
  }

  async closeTab(i = this.active): Promise<void> {
    const tab = this.tabs[i];
    if (!tab) return;
    if (tab.session?.conflict) {
      const ok = await confirmDialog({ title: "Close page", message: "This page has a conflict that is not settled. Your text would be lost.", confirm: "Close without saving", danger: true });
      if (!ok) return;
    } else {
      await tab.session?.close().catch((e) => showError(e, `Saving ${tab.path}`));
    }
    tab.stop();
    tab.editor?.destroy();
    tab.pane.remove();
    this.tabs.splice(i, 1);
    if (this.active > i) this.active--;
    else if (this.active === i) this.active = -1;
    if (this.tabs.length === 0) {
      this.active = -1;
      this.saveSoon();
      replace(this.editors, h("div", { class: "empty-state" }, h("p", null, "Open a page from the tree, or press Ctrl+P to find one.")));
      this.paintTabs();
      this.paintBanner();
      this.paintPanels();
    } else if (this.active < 0) this.activate(Math.min(i, this.tabs.length - 1));
    else {
      this.paintTabs();
      this.saveSoon();
    }
  }

  private paintTabs(): void {
    this.strip.paint(this.tabs);
    this.allTabsButton.hidden = this.tabs.length + this.laterTabs.before.length + this.laterTabs.after.length === 0;
  }

  // What a tab shows: it is drawn again only when this changed (a save changes none mostly).
  private tabKey(t: Tab): string {
    return `${t.path}|${t.session?.state ?? "file"}|${t.session?.dirty ?? false}|${this.tabs[this.active] === t}`;
  }

  private drawTab(t: Tab): HTMLElement {
    const s = t.session;
    const active = this.tabs[this.active] === t;
    const mark = s?.state === "conflict" ? " ⚠" : s && (s.dirty || s.state === "saving") ? " •" : "";
    return h(
      "div",
      { class: "page-tab" + (active ? " active" : ""), dataset: { path: t.path, state: s?.state ?? "file" } },
      h(
        "button",
        {
          type: "button",
          role: "tab",
          class: "page-tab-title",
          "aria-selected": String(active),
          tabindex: active ? "0" : "-1",
          title: visibleName(t.path),
          onClick: () => {
            // A tab closed between the press and the release is no longer there to show.
            const i = this.tabs.indexOf(t);
            if (i >= 0) this.activate(i);
          },
          onKeydown: (e: KeyboardEvent) => {
            if (e.key === "ArrowRight" || e.key === "ArrowLeft") {
              e.preventDefault();
              const i = this.tabs.indexOf(t);
              this.activate((i + (e.key === "ArrowRight" ? 1 : this.tabs.length - 1)) % this.tabs.length);
              (this.tabBar.querySelector('[aria-selected="true"]') as HTMLElement | null)?.focus();
            }
          },
        },
        shownName(basename(t.path)) + mark,
      ),
      h("button", { type: "button", class: "icon-button page-tab-close", "aria-label": `Close ${visibleName(basename(t.path))}`, onClick: () => void this.closeTab(this.tabs.indexOf(t)) }, "×"),
    );
  }

  // The workspace's tab a start left unopened, taken out of the kept ones.
  private takeLater(path: string): TabPlace | null {
    for (const list of [this.laterTabs.before, this.laterTabs.after]) {
      const i = list.findIndex((t) => t.path === path);
      if (i >= 0) return list.splice(i, 1)[0]!;
    }
    return null;
  }

  // Every tab, those a start left unopened too, in a list to choose from.
  private async allTabs(): Promise<void> {
    const open = new Set(this.tabs.map((t) => t.path));
    const all = [...this.laterTabs.before.map((t) => t.path), ...this.tabs.map((t) => t.path), ...this.laterTabs.after.map((t) => t.path)];
    const active = this.tabs[this.active]?.path;
    const chosen = await pickDialog("Open pages", "Type a page's name", (q) => {
      const query = q.trim().toLowerCase();
      return all
        .filter((p) => !query || p.toLowerCase().includes(query))
        .map((p) => ({ id: p, title: shownName(basename(p)), hint: p === active ? `${p} · shown` : open.has(p) ? p : `${p} · not opened yet` }));
    });
    if (chosen) await this.openPage(chosen.id);
  }

  private bannerDrawn = "";
  private paintBanner(): void {
    const s = this.tabs[this.active]?.session;
    this.banner.dataset.state = s?.state ?? "none";
    const tabShown = this.tabs[this.active];
    const merge = tabShown && s ? this.conflicts.unseenMerge(tabShown.path) : null;
    const drawn = s ? `${this.active}|${s.state}|${!!s.conflict}|${s.deleted}|${s.changedElsewhere}|${s.lastError?.message ?? ""}|${merge ? merge.rev : ""}|${tabShown?.merge?.marked ?? false}` : "";
    if (drawn === this.bannerDrawn) return;
    this.bannerDrawn = drawn;
    if (!s) return replace(this.banner);
    const parts: (HTMLElement | string)[] = [];
    const tab = this.tabs[this.active]!;
    if (s.conflict) {
      parts.push(
        h("span", { class: "banner-text" }, "This page changed elsewhere since you opened it. Your text is kept here; nothing was overwritten."),
        h("button", { type: "button", class: "button small primary", dataset: { action: "merge" }, onClick: () => void this.askMerge(tab) }, "Compare and choose…"),
      );
    } else if (s.deleted) {
      parts.push(h("span", { class: "banner-text" }, "This page was deleted elsewhere; your text is saved as a new page."));
    } else if (s.changedElsewhere) {
      parts.push(h("span", { class: "banner-text" }, "This page changed elsewhere while you were editing. Your next save will ask which version to keep."));
    } else if (s.state === "error") {
      parts.push(
        h("span", { class: "banner-text" }, `Not saved: ${errorText(s.lastError, { code: true })}. Your text is kept and saving is tried again.`),
        h("button", { type: "button", class: "button small", onClick: () => void s.flush() }, "Try now"),
      );
    } else if (merge) {
      parts.push(
        h(
          "span",
          { class: "banner-text" },
          tab.merge?.marked
            ? "This page was changed here and on another device: the server merged both edits. The lines the other edit brought are marked."
            : "This page was changed here and on another device: the server merged both edits.",
        ),
        h("button", { type: "button", class: "button small", dataset: { action: "merge-seen" }, onClick: () => this.conflicts.seeMerge(merge) }, "Seen"),
      );
    }
    const status = s.state === "saving" ? "Saving…" : s.state === "dirty" ? "Edited" : s.state === "saved" ? "Saved" : "";
    replace(this.banner, parts, h("span", { class: "save-state", dataset: { state: s.state } }, status));
  }

  // A page the server merged has the lines the other device's edit brought marked, until the
  // merge is seen (here or in the conflicts view).
  private paintMerges(): void {
    for (const t of this.tabs) this.markMerge(t);
    this.paintBanner();
  }

  private markMerge(tab: Tab, reloaded = false): void {
    const editor = tab.editor;
    if (!editor || !tab.session) return;
    const m = this.conflicts.unseenMerge(tab.path);
    if (!m) {
      if (tab.merge) editor.markMerged([]);
      tab.merge = null;
      // A sync that names no merge of the page: the reload before it was a plain change.
      if (!reloaded) tab.reloadedFrom = null;
      return;
    }
    const key = `${m.path}\n${m.rev}`;
    if (tab.merge?.key !== key) {
      // Told of the merge after its text came in, or before: then the text shown is the one
      // the merge started from, and the marks wait for the merged text.
      const came = tab.reloadedFrom;
      tab.merge = { key, before: came ?? editor.text(), marked: false };
      tab.reloadedFrom = null;
      if (came === null && !reloaded) return;
    } else if (tab.merge.marked || !reloaded) return;
    tab.merge.marked = true;
    tab.reloadedFrom = null;
    editor.markMerged(broughtLines(tab.merge.before, editor.text()));
  }

  private async askMerge(tab: Tab): Promise<void> {
    const s = tab.session;
    const c = s?.conflict;
    if (!s || !c || document.querySelector("dialog[open]")) return;
    const answer = await mergeDialog(`“${visibleName(basename(tab.path))}” changed elsewhere`, { label: "Your version", text: c.mine }, { label: "The other version", text: c.theirs.text }, c.merged, c.conflicts);
    if (!answer.choice) return;
    await s.resolve(answer.choice, answer.merged);
    tab.editor?.setText(s.text);
    this.paintBanner();
    this.paintPanels();
  }

  // Changes from elsewhere reach the open pages: a clean page reloads, an edited one is flagged.
  private changedElsewhere(c: Change): void {
    for (const tab of this.tabs) {
      if (c.op === "rename" && c.fromPath === tab.path) {
        tab.path = c.path;
        tab.session?.renamed(c.path);
        tab.pane.dataset.path = c.path;
        this.paintTabs();
        this.saveSoon();
      }
      if (tab.path === c.path && tab.session) void tab.session.changedRemotely(c.rev);
    }
    this.schedulePanels();
  }

  private renamedHere(from: string, to: string, entry: FileEntry): void {
    for (const tab of this.tabs) {
      if (tab.path === from) {
        tab.path = to;
        tab.session?.renamed(to, entry.rev);
        tab.pane.dataset.path = to;
      } else if (tab.path.startsWith(from + "/")) {
        tab.path = to + tab.path.slice(from.length);
        tab.session?.renamed(tab.path);
        tab.pane.dataset.path = tab.path;
      }
    }
    this.paintTabs();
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
    if (this.infoShown === "outline") paintOutline(this.outlineEl, ctx);
    else if (this.infoShown === "properties") paintProperties(this.propsEl, ctx);
    else {
      const path = ctx?.activePath() ?? null;
      if (!path || !this.worker) return paintBacklinks(this.backlinksEl, ctx, []);
      const worker = this.worker;
      void worker
        .request<Backlink[]>("query", { path })
        .then((links) => {
          if (this.worker === worker && this.tabs[this.active]?.path === path) paintBacklinks(this.backlinksEl, this.context(), links);
        })
        .catch(() => paintBacklinks(this.backlinksEl, this.context(), []));
    }
  }

  private paintConflictCount(): void {
    const n = this.conflicts.count();
    this.conflictsTab.textContent = n ? `Conflicts (${n})` : "Conflicts";
  }

  // Actions --------------------------------------------------------------------------------

  async quickSwitch(): Promise<void> {
    const paths = this.entries.filter((e) => !e.isDir && !e.path.split("/").some((s) => s.startsWith("."))).map((e) => e.path);
    const chosen = await pickDialog("Open a page", "Type a page's name", (q) =>
      wikiCompletions(q, paths, this.resolver, 50).map((c) => ({ id: c.path, title: c.label, hint: c.detail })),
      { create: true },
    );
    if (chosen?.create) await this.createLinked(chosen.title, false);
    else if (chosen) await this.openPage(chosen.id);
  }

  showSide(n: "files" | "search" | "conflicts"): void {
    this.sideSelect(n, n !== "search");
    if (n === "files") this.tree.focusTree();
  }

  showInfo(n: "outline" | "backlinks" | "properties"): void {
    this.infoSelect(n, true);
  }

  newPage(): Promise<void> {
    return this.tree.newPage();
  }

  // The open page's entry in the tree, for the rename and move actions.
  private activeNode() {
    const path = this.tabs[this.active]?.path;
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
    return this.active >= 0;
  }

  // The same page as the desktop entry's "Today's note" and the captures into the day:
  // "Daily/YYYY-MM-DD.md" by the local date, made from "Templates/Daily.md" when the vault
  // has one.
  async openToday(): Promise<void> {
    await this.opening;
    const vault = this.vault;
    if (!vault) return;
    const date = todayText(new Date());
    const path = dailyPath(date);
    if (!this.entries.some((e) => e.path === path)) {
      let text = `# ${date}\n`;
      try {
        const template = await invoke("fs_read", { vault: vault.id, path: "Templates/Daily.md" });
        if (typeof template.text === "string") text = template.text.split("{{date}}").join(date);
      } catch {
        // No template: the plain heading.
      }
      try {
        await invoke("fs_write", { vault: vault.id, path, text, parentRev: 0 });
      } catch (error) {
        // Made meanwhile (a capture, a sync): it is opened as it is.
        if ((error as { code?: string }).code !== "conflict") return showError(error, "Today's note");
      }
      await this.refreshTree();
    }
    await this.openPage(path);
  }

  async saveNow(): Promise<void> {
    const session = this.tabs[this.active]?.session;
    if (!session) return;
    await session.flush();
    // A save that met a newer version or failed says so in the page's banner, not here.
    if (session.state === "saved") notify("Saved");
  }
}

