// The copy's open questions: conflict copies, held deletes, a missing folder and changes
// that a view-only copy cannot send.
import { h, replace } from "../dom";
import { invoke } from "../client";
import { confirmDialog, notify, showError, syncStatus, type SyncStatus as ShellSyncStatus } from "../shell";
import type { NotesContext } from "./context";
import { DELETE_CHOICES, questions, type ConflictCopy, type Question, type SyncStatus } from "./conflicts";
import { mergeBoth } from "./merge";
import { mergeDialog } from "./merge_dialog";
import type { Entry } from "./vault_feed";

interface FileText {
  entry: Entry;
  text?: string;
}

export class ConflictsView {
  readonly el: HTMLElement;
  status: SyncStatus | null = null;

  constructor(private ctx: () => NotesContext | null, private changed: () => void) {
    this.el = h("div", { class: "conflicts", "aria-label": "Conflicts" });
  }

  count(): number {
    const ctx = this.ctx();
    return ctx ? questions(this.status, ctx.paths()).length : 0;
  }

  async refresh(): Promise<void> {
    const ctx = this.ctx();
    if (!ctx || ctx.vault.mode !== "copy") {
      this.status = null;
    } else {
      try {
        const status = await invoke<SyncStatus>("sync_status", { vault: ctx.vault.id });
        this.status = status;
        // The status bar says the same as this view at once, not from the next cycle on.
        if (this.ctx()?.vault.id === ctx.vault.id) syncStatus.set(status as unknown as ShellSyncStatus);
      } catch (error) {
        this.status = null;
        showError(error, "Sync status");
      }
    }
    this.paint();
  }

  private drawn = "";

  // Every sync and every change to the files asks for a paint: the questions are drawn again
  // only when they changed, so a button is not replaced between its press and its release.
  paint(): void {
    const ctx = this.ctx();
    const asked = ctx && ctx.vault.mode === "copy" ? questions(this.status, ctx.paths()) : [];
    const drawn = JSON.stringify([ctx?.vault.id ?? null, ctx?.vault.mode ?? null, asked]);
    if (drawn === this.drawn) return;
    this.drawn = drawn;
    if (!ctx) replace(this.el, h("p", { class: "muted" }, "No vault is open."));
    else if (ctx.vault.mode !== "copy") replace(this.el, h("p", { class: "muted" }, "This vault lives on the server only: it has no conflicts to settle here."));
    else if (asked.length === 0) replace(this.el, h("p", { class: "muted conflicts-none" }, "Nothing needs your attention."));
    else replace(this.el, asked.map((q) => this.question(ctx, q)));
    this.changed();
  }

  private section(kind: string, title: string, ...body: any[]): HTMLElement {
    return h("section", { class: "question", dataset: { question: kind }, "aria-label": title }, h("h3", { class: "question-title" }, title), ...body);
  }

  private answer(label: string, run: () => Promise<unknown>, opts: { danger?: boolean; choice?: string } = {}): HTMLElement {
    return h(
      "button",
      {
        type: "button",
        class: opts.danger ? "button small danger" : "button small",
        dataset: opts.choice ? { choice: opts.choice } : undefined,
        onClick: async (e: Event) => {
          const b = e.currentTarget as HTMLButtonElement;
          b.disabled = true;
          try {
            await run();
          } catch (error) {
            showError(error, label);
          } finally {
            b.disabled = false;
            await this.ctx()?.refreshTree();
            await this.refresh();
          }
        },
      },
      label,
    );
  }

  private paths(paths: string[], count: number): HTMLElement {
    return h("ul", { class: "question-paths" }, paths.map((p) => h("li", null, p)), count > paths.length ? h("li", { class: "muted" }, `and ${count - paths.length} more`) : null);
  }

  private question(ctx: NotesContext, q: Question): HTMLElement {
    const vault = ctx.vault.id;
    switch (q.kind) {
      case "folderMissing":
        return this.section(
          q.kind,
          "This vault's folder is missing",
          h("p", null, `The copy's folder ${ctx.vault.localPath ? "“" + ctx.vault.localPath + "” " : ""}is gone. Syncing has stopped until you say what happened.`),
          h(
            "div",
            { class: "question-actions" },
            this.answer("Download it again", () => invoke("sync_answer_folder", { vault, choice: "download" }), { choice: "download" }),
            this.answer("It moved: choose the folder", async () => {
              const picked = await invoke<{ path: string | null }>("vault_pick_folder", {});
              if (picked.path) await invoke("sync_answer_folder", { vault, choice: "relocate", path: picked.path });
            }, { choice: "relocate" }),
            this.answer("Stop syncing this copy", async () => {
              if (await confirmDialog({ title: "Stop syncing", message: "This device keeps no copy of the vault any more. The server's copy stays.", confirm: "Stop syncing", danger: true })) {
                await invoke("sync_answer_folder", { vault, choice: "stop" });
              }
            }, { danger: true, choice: "stop" }),
          ),
        );
      case "deletesHeld":
        return this.section(
          q.kind,
          `${q.count} file${q.count === 1 ? " was" : "s were"} deleted on this device and held back`,
          h("p", null, "So many deletes at once may be a mistake, so they were not sent to the server."),
          this.paths(q.paths, q.count),
          h(
            "div",
            { class: "question-actions" },
            DELETE_CHOICES.deletesHeld.map((c) =>
              this.answer(c.label, async () => {
                if (c.choice === "deleteEverywhere" && !(await confirmDialog({ title: "Delete everywhere", message: `Delete these ${q.count} files on every device?`, confirm: "Delete everywhere", danger: true }))) return;
                await invoke("sync_answer_deletes", { vault, choice: c.choice });
                if (c.choice === "bringBack") notify(`${q.count} file${q.count === 1 ? "" : "s"} brought back`);
              }, { danger: c.choice === "deleteEverywhere", choice: c.choice }),
            ),
          ),
        );
      case "incomingDeletesHeld":
        return this.section(
          q.kind,
          `${q.count} file${q.count === 1 ? " was" : "s were"} deleted elsewhere and held back here`,
          h("ul", { class: "question-by" }, q.by.map((g) => h("li", null, `${g.who} (${g.kind}): ${g.count}`))),
          this.paths(q.paths, q.count),
          h(
            "div",
            { class: "question-actions" },
            DELETE_CHOICES.incomingDeletesHeld.map((c) =>
              this.answer(c.label, () => invoke("sync_answer_deletes", { vault, choice: c.choice }), { danger: c.choice === "deleteHere", choice: c.choice }),
            ),
          ),
        );
      case "viewOnly":
        return this.section(
          q.kind,
          "You can only view this vault",
          h("p", null, "Changes made to it on this device are not sent to the server. Restoring puts the server's version back and moves this device's changes to the vault's trash."),
          h(
            "div",
            { class: "question-actions" },
            this.answer("Restore the server's version", async () => {
              if (await confirmDialog({ title: "Restore", message: "Put the server's version back? This device's changes go to the trash.", confirm: "Restore", danger: true })) {
                await invoke("sync_restore_view_only", { vault });
              }
            }, { choice: "restore" }),
          ),
        );
      case "conflictCopies":
        return this.section(
          q.kind,
          q.copies.length ? `${q.copies.length} conflict cop${q.copies.length === 1 ? "y" : "ies"}` : "Conflicts",
          h("p", null, "A page changed here and on another device at once. The other version took the page's place; this device's version was kept beside it."),
          h("ul", { class: "conflict-copies" }, q.copies.map((c) => this.copy(ctx, c))),
          q.recorded > 0
            ? h("div", { class: "question-actions" }, this.answer("Dismiss all", () => invoke("sync_dismiss_conflicts", { vault }), { choice: "dismiss" }))
            : null,
        );
    }
  }

  private copy(ctx: NotesContext, c: ConflictCopy): HTMLElement {
    const vault = ctx.vault.id;
    const read = (path: string) => invoke<FileText>("fs_read", { vault, path });
    // The chosen text goes to the page's own path, over the version read just now; then the
    // copy goes to the trash.
    const settle = async (text: string | null) => {
      if (text !== null) {
        const page = await read(c.original).catch(() => null);
        await invoke("fs_write", { vault, path: c.original, text, parentRev: page ? page.entry.rev : 0 });
      }
      await invoke("fs_delete", { vault, path: c.path });
      // The copy's record goes with the next cycle, asked for now: it also sends the chosen
      // version, and its sync event brings the count down.
      await invoke("sync_now", { vault }).catch(() => undefined);
    };
    return h(
      "li",
      { class: "conflict-copy", dataset: { path: c.path } },
      h("div", { class: "conflict-names" }, h("strong", null, c.original), h("span", { class: "muted" }, ` · kept from ${c.source}, ${c.when.slice(0, 10)} ${c.when.slice(11, 13)}:${c.when.slice(13)}`)),
      h(
        "div",
        { class: "question-actions" },
        this.answer("Compare…", async () => {
          const [copy, page] = await Promise.all([read(c.path), read(c.original).catch(() => null)]);
          const mine = copy.text ?? "";
          const theirs = page?.text ?? "";
          const proposal = mergeBoth(mine, theirs);
          const answer = await mergeDialog(`“${c.original}”`, { label: "This device's version", text: mine }, { label: "The page's version", text: theirs }, proposal.text, proposal.conflicts);
          if (answer.choice === "mine") await settle(mine);
          else if (answer.choice === "theirs") await settle(null);
          else if (answer.choice === "merged") await settle(answer.merged ?? proposal.text);
        }, { choice: "compare" }),
        this.answer("Keep the page's version", () => settle(null), { choice: "keep-page" }),
        this.answer("Use this device's version", async () => settle((await read(c.path)).text ?? ""), { choice: "keep-copy" }),
        h("button", { type: "button", class: "button small", onClick: () => void ctx.openPage(c.path) }, "Open"),
      ),
    );
  }
}
