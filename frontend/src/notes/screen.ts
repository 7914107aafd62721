// The notes screen: the vault switcher, pins, the file tree, search and conflicts on the
// left; tabs of open pages with their editors in the middle; the open page's outline,
// backlinks and properties on the right.
import { h, replace, uid } from "../dom";
import { invoke, onEvent } from "../client";
import { confirmDialog, notify, pickDialog, showError } from "../shell";
import { currentVault, vaults as vaultList, loadVaults } from "../state";
import { WorkerClient, workerUrls } from "../workers";
import type { NotesContext } from "./context";
import { failureText } from "./context";
import { createEditor, type PageEditor } from "./editor";
import { PageSession, type PageIO } from "./save";
import { mergeDialog } from "./merge_dialog";
import { TreeView } from "./tree_view";
import { VaultFeed, type Entry, type Change } from "./vault_feed";
import { LinkResolver, basename } from "./links";
import { wikiCompletions } from "./completion";
import { taskSetArgs } from "./tasks";
import { paintBacklinks, paintOutline, paintProperties } from "./panels";
import { SearchView, type Space } from "./search_view";
import { ReadGate } from "./read_gate";
import { ConflictsView } from "./conflicts_view";
import { editSpaces } from "./spaces_dialog";
import { vaultBadges, type VaultInfo } from "./vaults";
import type { Backlink } from "./backlinks";
import { vaultWrittenEvent } from "../tasks/open_page";

function listen(name: string, fn: (e: Event) => void): () => void {
  window.addEventListener(name, fn);
  return () => window.removeEventListener(name, fn);
}

interface Tab {
  path: string;
  session: PageSession | null; // none for a file shown, not edited (an image)
  editor: PageEditor | null;
  pane: HTMLElement;
  stop: () => void;
}

interface Pin {
  vault: string;
  path: string;
}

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
  private entries: Entry[] = [];
  private resolver = new LinkResolver();
  private worker: WorkerClient | null = null;
  private tabs: Tab[] = [];
  private active = -1;
  private tree: TreeView;
  private search: SearchView;
  private conflicts: ConflictsView;
  private stops: (() => void)[] = [];
  private tabBar: HTMLElement;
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

  constructor(host: HTMLElement) {
    this.tree = new TreeView(() => this.context(), (from, to, entry) => this.renamedHere(from, to, entry));
    this.search = new SearchView(
      (vault, path) => void this.openFrom(vault, path),
      (id) => this.vaultName(id),
      () => void this.spaces(),
      this.reads,
    );
    this.conflicts = new ConflictsView(() => this.context(), () => this.paintConflictCount());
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
    });
    const infoPanels = { outline: info.panel("outline", this.outlineEl), backlinks: info.panel("backlinks", this.backlinksEl), properties: info.panel("properties", this.propsEl) };
    this.infoSelect = info.select;

    this.tabBar = h("div", { class: "page-tabs", role: "tablist", "aria-label": "Open pages" });
    this.banner = h("div", { class: "page-banner", role: "status", "aria-live": "polite" });
    this.editors = h("div", { class: "page-editors" });
    this.el = h(
      "div",
      { class: "notes" },
      h("aside", { class: "notes-side", "aria-label": "Vault" }, this.switcher, side.el, Object.values(sidePanels)),
      h("section", { class: "notes-main", "aria-label": "Pages" }, this.tabBar, this.banner, this.editors),
      h("aside", { class: "notes-info", "aria-label": "This page" }, info.el, Object.values(infoPanels)),
    );
    host.appendChild(this.el);
    side.select("files");
    info.select("outline");

    this.stops.push(
      onEvent("change", (p) => this.feed?.onEvent(p)),
      onEvent("sync", (p) => {
        this.feed?.onEvent(p);
        if (this.vault && p?.vault === this.vault.id && p.status) {
          this.conflicts.status = p.status;
          this.conflicts.paint();
        }
      }),
      listen(vaultWrittenEvent, (e) => {
        const vault = (e as CustomEvent<{ vault?: unknown }>).detail?.vault;
        if (typeof vault === "string") this.feed?.onEvent({ type: "change", vault });
      }),
      currentVault.subscribe(() => void this.openVault()),
      vaultList.subscribe((list) => this.vaultListed(list as unknown as VaultInfo[])),
    );
    void this.openVault();
  }

  destroy(): void {
    for (const s of this.stops) s();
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
    await this.closeVault();
    if (gen !== this.generation) return;
    let list = vaultList.get() as unknown as VaultInfo[];
    if (id && !list.some((v) => v.id === id)) list = (await loadVaults().catch(() => list)) as unknown as VaultInfo[];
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
    } catch (error) {
      showError(error, `Opening ${vault.name || vault.id}`);
    }
    void this.loadPins();
    void this.loadSpaces();
    void this.conflicts.refresh();
  }

  private async closeVault(): Promise<void> {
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

  private setEntries(entries: Entry[]): void {
    this.entries = entries;
    this.resolver = new LinkResolver(entries.filter((e) => !e.isDir).map((e) => e.path));
    this.tree.setEntries(entries);
    this.conflicts.paint();
  }

  async refreshTree(): Promise<void> {
    if (!this.vault) return;
    const vault = this.vault.id;
    try {
      const entries = await invoke<Entry[]>("fs_tree", { vault });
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
        h("span", { class: "vault-name" }, v ? String(v.name || v.id) : "No vault"),
        v ? vaultBadges(v).map((b) => h("span", { class: "badge", title: b.title, dataset: { badge: b.text } }, b.text)) : null,
      ),
    );
  }

  async pickVault(): Promise<void> {
    const list = ((await loadVaults().catch(() => vaultList.get())) as unknown) as VaultInfo[];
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
      const spaces = await invoke<Space[]>("spaces_list", {});
      this.search.setSpaces(spaces, null);
    } catch (error) {
      showError(error, "Spaces");
    }
  }

  async spaces(): Promise<void> {
    const saved = await editSpaces(vaultList.get() as unknown as VaultInfo[]);
    if (saved) this.search.setSpaces(saved, null);
  }

  private async loadPins(): Promise<void> {
    try {
      const got = await invoke<{ pinned: unknown[]; favorites: unknown[] }>("pins_get", {});
      const isPin = (p: unknown): p is Pin => !!p && typeof p === "object" && typeof (p as Pin).vault === "string" && typeof (p as Pin).path === "string";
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
        here.map((p) => h("li", null, h("button", { type: "button", class: "link-button pin", dataset: { path: p.path }, onClick: () => void this.openPage(p.path) }, basename(p.path).replace(/\.md$/, "")))),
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
      const saved = await invoke<{ pinned: Pin[]; favorites: unknown[] }>("pins_put", { pins: { pinned, favorites: this.pins.favorites } });
      this.pins = { pinned: saved.pinned, favorites: saved.favorites };
      this.paintPins();
    } catch (error) {
      showError(error, "Pin");
    }
  }

  // Pages ----------------------------------------------------------------------------------

  private io(vault: string): PageIO {
    return {
      read: async (path) => {
        const f = await invoke<{ entry: Entry; text?: string }>("fs_read", { vault, path });
        if (typeof f.text !== "string") throw { code: "bad_request", message: "this file is not text" };
        return { text: f.text, rev: f.entry.rev };
      },
      write: (path, text, parentRev) => invoke<Entry>("fs_write", { vault, path, text, parentRev }),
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

  async openPage(path: string, line?: number): Promise<void> {
    if (!this.vault) return;
    const at = this.tabs.findIndex((t) => t.path === path);
    if (at >= 0) {
      this.activate(at);
      if (line) this.tabs[at]?.editor?.gotoLine(line);
      return;
    }
    const vault = this.vault;
    const pane = h("div", { class: "page-pane", role: "tabpanel", dataset: { path } });
    const tab: Tab = { path, session: null, editor: null, pane, stop: () => undefined };
    const text = /\.(md|txt|markdown)$/i.test(path) || !/\.[A-Za-z0-9]+$/.test(basename(path));
    this.editors.querySelector(".empty-state")?.remove();
    this.editors.appendChild(pane);
    this.tabs.push(tab);
    this.activate(this.tabs.length - 1);
    if (!text) {
      await this.showFile(tab, vault.id);
      return;
    }
    const session = new PageSession(path, this.io(vault.id));
    tab.session = session;
    try {
      await session.load();
    } catch (error) {
      replace(pane, h("p", { class: "page-error", role: "alert" }, `This page cannot be opened: ${failureText(error)}`));
      return;
    }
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
        if (to) void this.openPage(to);
        else if (kind === "markdown" && /^https?:\/\//i.test(target)) void invoke("open_external", { target }).catch((e) => showError(e, "Open link"));
        else if (kind === "wiki") void this.createLinked(target);
      },
    });
    tab.editor = editor;
    // What the page holds, for scripts that look at the window from outside (its tests).
    Object.defineProperty(pane, "pageText", { get: () => editor.text(), configurable: true });
    // Only a page driven by automation, which the program allows in its test mode alone.
    if (navigator.webdriver) Object.defineProperty(pane, "holdSavePause", { value: (held: boolean) => session.holdSavePause(held), configurable: true });
    tab.stop = session.onChange((s, why) => {
      if (why === "reloaded") editor.setText(s.text);
      this.paintTabs();
      if (this.tabs[this.active] === tab) this.paintBanner();
      if (why === "conflict" && this.tabs[this.active] === tab) void this.askMerge(tab);
      if (why === "reloaded" || why === "loaded") this.schedulePanels();
    });
    this.paintTabs();
    this.paintBanner();
    this.panelsAfterPaint();
    if (line) editor.gotoLine(line);
    else editor.focus();
  }

  private async createLinked(target: string, ask = true): Promise<void> {
    const path = target.replace(/\.md$/, "") + ".md";
    if (ask && !(await confirmDialog({ title: "New page", message: `No page is named “${target}”. Create “${path}”?`, confirm: "Create" }))) return;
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
      const f = await invoke<{ entry: Entry; mime: string; text?: string; bytesBase64?: string }>("fs_read", { vault, path: tab.path });
      if (f.bytesBase64 && /^image\/(png|jpeg|gif|webp|avif|bmp)$/.test(f.mime)) {
        replace(tab.pane, h("div", { class: "file-view" }, h("img", { class: "file-image", alt: basename(tab.path), src: `data:${f.mime};base64,${f.bytesBase64}` })));
      } else if (typeof f.text === "string") {
        replace(tab.pane, h("pre", { class: "file-text" }, f.text));
      } else {
        replace(
          tab.pane,
          h("div", { class: "file-view" }, h("p", null, `“${basename(tab.path)}” (${f.mime}, ${f.entry.size} bytes) cannot be shown here.`),
            h("button", { type: "button", class: "button", onClick: () => void this.openOutside(vault, tab.path) }, "Open with another program")),
        );
      }
    } catch (error) {
      replace(tab.pane, h("p", { class: "page-error", role: "alert" }, `This file cannot be opened: ${failureText(error)}`));
    }
  }

  private async openOutside(vault: string, path: string): Promise<void> {
    try {
      const place = await invoke<{ path: string }>("fs_os_path", { vault, path });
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
      got = invoke<{ mime: string; bytesBase64?: string }>("fs_read", { vault, path })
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
    this.active = i;
    this.tabs.forEach((t, k) => (t.pane.hidden = k !== i));
    const tab = this.tabs[i];
    if (tab) this.tree.reveal(tab.path);
    this.paintTabs();
    this.paintBanner();
    this.paintPanels();
    tab?.editor?.focus();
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
    if (this.tabs.length === 0) {
      this.active = -1;
      replace(this.editors, h("div", { class: "empty-state" }, h("p", null, "Open a page from the tree, or press Ctrl+P to find one.")));
      this.paintTabs();
      this.paintBanner();
      this.paintPanels();
    } else this.activate(Math.min(i, this.tabs.length - 1));
  }

  private tabsDrawn = "";
  private paintTabs(): void {
    // Drawn again only when what they show changed: a save changes no tab most of the time.
    const drawn = this.tabs.map((t, i) => `${t.path}|${t.session?.state ?? "file"}|${t.session?.dirty ?? false}|${i === this.active}`).join("\n");
    if (drawn === this.tabsDrawn) return;
    this.tabsDrawn = drawn;
    replace(
      this.tabBar,
      this.tabs.map((t, i) => {
        const s = t.session;
        const mark = s?.state === "conflict" ? " ⚠" : s && (s.dirty || s.state === "saving") ? " •" : "";
        return h(
          "div",
          { class: "page-tab" + (i === this.active ? " active" : ""), dataset: { path: t.path, state: s?.state ?? "file" } },
          h(
            "button",
            {
              type: "button",
              role: "tab",
              class: "page-tab-title",
              "aria-selected": String(i === this.active),
              tabindex: i === this.active ? "0" : "-1",
              title: t.path,
              onClick: () => this.activate(i),
              onKeydown: (e: KeyboardEvent) => {
                if (e.key === "ArrowRight" || e.key === "ArrowLeft") {
                  e.preventDefault();
                  this.activate((i + (e.key === "ArrowRight" ? 1 : this.tabs.length - 1)) % this.tabs.length);
                  (this.tabBar.querySelector('[aria-selected="true"]') as HTMLElement | null)?.focus();
                }
              },
            },
            basename(t.path).replace(/\.md$/, "") + mark,
          ),
          h("button", { type: "button", class: "icon-button page-tab-close", "aria-label": `Close ${basename(t.path)}`, onClick: () => void this.closeTab(i) }, "×"),
        );
      }),
    );
  }

  private bannerDrawn = "";
  private paintBanner(): void {
    const s = this.tabs[this.active]?.session;
    this.banner.dataset.state = s?.state ?? "none";
    const drawn = s ? `${this.active}|${s.state}|${!!s.conflict}|${s.deleted}|${s.changedElsewhere}|${s.lastError?.message ?? ""}` : "";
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
        h("span", { class: "banner-text" }, `Not saved: ${failureText(s.lastError)}. Your text is kept and saving is tried again.`),
        h("button", { type: "button", class: "button small", onClick: () => void s.flush() }, "Try now"),
      );
    }
    const status = s.state === "saving" ? "Saving…" : s.state === "dirty" ? "Edited" : s.state === "saved" ? "Saved" : "";
    replace(this.banner, parts, h("span", { class: "save-state", dataset: { state: s.state } }, status));
  }

  private async askMerge(tab: Tab): Promise<void> {
    const s = tab.session;
    const c = s?.conflict;
    if (!s || !c || document.querySelector("dialog[open]")) return;
    const answer = await mergeDialog(`“${basename(tab.path)}” changed elsewhere`, { label: "Your version", text: c.mine }, { label: "The other version", text: c.theirs.text }, c.merged, c.conflicts);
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
      }
      if (tab.path === c.path && tab.session) void tab.session.changedRemotely(c.rev);
    }
    this.schedulePanels();
  }

  private renamedHere(from: string, to: string, entry: Entry): void {
    for (const tab of this.tabs) {
      if (tab.path === from) {
        tab.path = to;
        tab.session?.renamed(to, entry.rev);
        tab.pane.dataset.path = to;
      } else if (tab.path.startsWith(from + "/")) {
        tab.path = to + tab.path.slice(from.length);
        tab.session?.renamed(tab.path);
      }
    }
    this.paintTabs();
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

  async saveNow(): Promise<void> {
    const session = this.tabs[this.active]?.session;
    if (!session) return;
    await session.flush();
    // A save that met a newer version or failed says so in the page's banner, not here.
    if (session.state === "saved") notify("Saved");
  }
}

