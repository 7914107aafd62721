// The file tree: a virtual list (only the rows in view exist), keys of a tree view, drag and
// drop to move, and the actions on the focused row.
import { h, uid } from "../dom";
import { confirmDialog, promptDialog, showError } from "../shell";
import { invoke } from "../client";
import type { NotesContext } from "./context";
import type { Entry } from "./vault_feed";
import { ancestors, buildTree, dropTarget, freshPath, renamedPath, treeKey, visibleRows, type Row, type TreeKey, type TreeNode } from "./tree";
import { dirname } from "./links";
import { VirtualList } from "./virtual_list";

export const ROW_HEIGHT = 26;
const DRAG_TYPE = "application/x-nimbrel-path";

export class TreeView {
  readonly el: HTMLElement;
  private list: HTMLElement;
  private spacer: HTMLElement;
  private view: VirtualList<Row>;
  private root: TreeNode = buildTree([]);
  private rows: Row[] = [];
  private expanded = new Set<string>();
  private focus = -1;
  private selected: string | null = null;
  private id = uid("tree");

  constructor(private ctx: () => NotesContext | null, private onRenamed: (from: string, to: string, entry: Entry) => void) {
    this.spacer = h("div", { class: "tree-spacer" });
    this.list = h("div", {
      class: "tree",
      role: "tree",
      tabindex: "0",
      "aria-label": "Files",
      onKeydown: (e: KeyboardEvent) => this.key(e),
      onScroll: () => this.schedulePaint(),
      onDragover: (e: DragEvent) => this.dragOver(e, null),
      onDrop: (e: DragEvent) => void this.drop(e, null),
      onFocus: () => {
        if (this.focus < 0 && this.rows.length) this.setFocus(0);
      },
    }, this.spacer);
    this.el = h(
      "div",
      { class: "tree-panel" },
      h(
        "div",
        { class: "tree-tools", role: "toolbar", "aria-label": "Files" },
        h("button", { type: "button", class: "button small", dataset: { action: "new-page" }, onClick: () => void this.newPage() }, "New page"),
        h("button", { type: "button", class: "button small", dataset: { action: "new-folder" }, onClick: () => void this.newFolder() }, "New folder"),
      ),
      this.list,
    );
    this.view = new VirtualList(this.list, this.spacer, ROW_HEIGHT, (r, i) => this.row(r, i), () => this.markActive());
    new ResizeObserver(() => this.schedulePaint()).observe(this.list);
  }

  setEntries(entries: Entry[]): void {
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

  private schedulePaint(): void {
    this.view.schedule();
  }

  private markActive(): void {
    if (this.focus >= 0 && this.focus < this.rows.length) this.list.setAttribute("aria-activedescendant", `${this.id}-${this.focus}`);
    else this.list.removeAttribute("aria-activedescendant");
  }

  private row(r: Row, i: number): HTMLElement {
    const n = r.node;
    const el = h(
      "div",
      {
        id: `${this.id}-${i}`,
        class: "tree-row" + (i === this.focus ? " focused" : "") + (n.path === this.selected ? " selected" : ""),
        role: "treeitem",
        "aria-level": String(r.depth + 1),
        "aria-selected": n.path === this.selected ? "true" : "false",
        "aria-expanded": n.isDir ? String(r.expanded) : undefined,
        draggable: "true",
        title: n.path,
        dataset: { path: n.path, kind: n.isDir ? "folder" : "file" },
        style: { paddingLeft: 8 + r.depth * 16 + "px" },
        onClick: () => {
          this.setFocus(i);
          this.activate(r);
        },
        onDragstart: (e: DragEvent) => {
          e.dataTransfer?.setData(DRAG_TYPE, n.path);
          e.dataTransfer?.setData("text/plain", n.path);
          if (e.dataTransfer) e.dataTransfer.effectAllowed = "move";
        },
        onDragover: (e: DragEvent) => this.dragOver(e, n),
        onDrop: (e: DragEvent) => void this.drop(e, n),
      },
      h("span", { class: "tree-twisty", "aria-hidden": "true" }, n.isDir ? (r.expanded ? "▾" : "▸") : ""),
      h("span", { class: "tree-name" }, n.isDir || !/\.md$/i.test(n.name) ? n.name : n.name.slice(0, -3)),
    );
    return el;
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
      el.classList.toggle("focused", el.id === `${this.id}-${i}`);
      el.classList.toggle("selected", el.dataset.path === this.selected);
      el.setAttribute("aria-selected", String(el.dataset.path === this.selected));
    }
    if (i >= 0 && i < this.rows.length) this.list.setAttribute("aria-activedescendant", `${this.id}-${i}`);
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
  }

  private key(e: KeyboardEvent): void {
    const moves: TreeKey[] = ["ArrowUp", "ArrowDown", "Home", "End", "PageUp", "PageDown", "ArrowLeft", "ArrowRight"];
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
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      this.activate(row);
    } else if (e.key === "F2") {
      e.preventDefault();
      void this.rename(row.node);
    } else if (e.key === "Delete") {
      e.preventDefault();
      void this.remove(row.node);
    } else if (e.key.toLowerCase() === "m" && e.ctrlKey && e.shiftKey) {
      // Moving without a mouse: the same move a drop makes.
      e.preventDefault();
      void this.moveTo(row.node);
    }
  }

  // The folder new things go into: the focused folder, or the focused file's folder.
  private targetFolder(): string {
    const row = this.rows[this.focus];
    if (!row) return "";
    return row.node.isDir ? row.node.path : dirname(row.node.path);
  }

  async newPage(): Promise<void> {
    const ctx = this.ctx();
    if (!ctx) return;
    const folder = this.targetFolder();
    const taken = new Set(ctx.paths());
    const suggested = freshPath(folder, (p) => taken.has(p));
    const name = await promptDialog({ title: "New page", label: "Name", value: suggested.slice(folder ? folder.length + 1 : 0, -3), confirm: "Create" });
    if (name === null) return;
    const path = renamedPath(suggested, name, false);
    if (!path) return showError(new Error("A page name cannot be empty or hold a “/”"), "New page");
    try {
      await invoke("fs_write", { vault: ctx.vault.id, path, text: "", parentRev: 0 });
      await ctx.refreshTree();
      this.reveal(path);
      await ctx.openPage(path);
    } catch (error) {
      showError(error, "New page");
    }
  }

  async newFolder(): Promise<void> {
    const ctx = this.ctx();
    if (!ctx) return;
    const folder = this.targetFolder();
    const name = await promptDialog({ title: "New folder", label: "Name", value: "", confirm: "Create" });
    if (name === null) return;
    const path = renamedPath(folder ? folder + "/x" : "x", name, true);
    if (!path) return showError(new Error("A folder name cannot be empty or hold a “/”"), "New folder");
    try {
      await invoke("fs_mkdir", { vault: ctx.vault.id, path });
      this.expanded.add(path);
      await ctx.refreshTree();
      this.reveal(path);
    } catch (error) {
      showError(error, "New folder");
    }
  }

  async rename(node: TreeNode): Promise<void> {
    const shown = node.isDir || !/\.md$/i.test(node.name) ? node.name : node.name.slice(0, -3);
    const name = await promptDialog({ title: `Rename “${shown}”`, label: "New name", value: shown, confirm: "Rename" });
    if (name === null || name === shown) return;
    const to = renamedPath(node.path, name, node.isDir);
    if (!to) return showError(new Error("A name cannot be empty or hold a “/”"), "Rename");
    await this.move(node.path, to);
  }

  async moveTo(node: TreeNode): Promise<void> {
    const folder = await promptDialog({ title: `Move “${node.name}”`, label: "To folder (empty: the top of the vault)", value: dirname(node.path), confirm: "Move" });
    if (folder === null) return;
    const clean = folder.trim().replace(/^\/+|\/+$/g, "");
    const to = dropTarget(node.path, clean ? { path: clean, name: clean, isDir: true, children: [] } : null);
    if (to) await this.move(node.path, to);
  }

  // Links to the moved file are rewritten by the command itself.
  async move(from: string, to: string): Promise<void> {
    const ctx = this.ctx();
    if (!ctx) return;
    try {
      const open = ctx.activeSession();
      if (open && (open.path === from || open.path.startsWith(from + "/"))) await open.flush();
      const entry = await invoke<Entry>("fs_rename", { vault: ctx.vault.id, from, to });
      if (this.expanded.delete(from)) this.expanded.add(to);
      this.onRenamed(from, to, entry);
      await ctx.refreshTree();
      this.reveal(to);
    } catch (error) {
      showError(error, "Move");
    }
  }

  async remove(node: TreeNode): Promise<void> {
    const ctx = this.ctx();
    if (!ctx) return;
    const files = node.isDir ? ctx.entries().filter((e) => !e.isDir && e.path.startsWith(node.path + "/")) : [];
    const ok = await confirmDialog({
      title: node.isDir ? "Delete folder" : "Delete page",
      message: node.isDir
        ? `Move “${node.path}” and the ${files.length} file${files.length === 1 ? "" : "s"} in it to the vault's trash?`
        : `Move “${node.path}” to the vault's trash?`,
      confirm: "Move to trash",
      danger: true,
    });
    if (!ok) return;
    try {
      for (const path of node.isDir ? files.map((f) => f.path) : [node.path]) {
        await invoke("fs_delete", { vault: ctx.vault.id, path });
      }
      await ctx.refreshTree();
    } catch (error) {
      showError(error, "Delete");
      await ctx.refreshTree();
    }
  }

  focusTree(): void {
    this.list.focus();
  }

  private dragOver(e: DragEvent, onto: TreeNode | null): void {
    if (!e.dataTransfer?.types.includes(DRAG_TYPE)) return;
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = "move";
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
