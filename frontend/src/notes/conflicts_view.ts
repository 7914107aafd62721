// The copy's open questions: conflict copies, held deletes, a missing folder and changes
// that a view-only copy cannot send.
import { h, replace } from '../dom';
import { invoke, onEvent } from '../client';
import { confirmDialog, notify, openDialog, showError, syncStatus } from '../shell';
import type { NotesContext } from './context';
import {
  compareRecords,
  DELETE_CHOICES,
  mergedKey,
  questions,
  recordKind,
  recordTitle,
  type ConflictCopy,
  type MergedPage,
  type Question,
  type RecordKind,
  type SyncStatus,
} from './conflicts';
import { basename } from '../links';
import { visibleName } from '../names';
import { mergeBoth } from './merge';
import { mergeDialog } from './merge_dialog';

// Merges the user looked at, and those already told in a notice, by vault, page and version.
const seenMerges = new Set<string>();
const toldMerges = new Set<string>();

const pageName = (path: string): string => visibleName(basename(path).replace(/\.md$/i, ''));

// A page the server merged is said once, as it arrives; the conflicts view keeps it until seen.
function tellMerges(vault: string, status: SyncStatus | null | undefined): void {
  const fresh = (status?.merged ?? []).filter((m) => {
    const key = mergedKey(vault, m);
    if (toldMerges.has(key) || seenMerges.has(key)) return false;
    toldMerges.add(key);
    return true;
  });
  if (fresh.length === 1)
    notify(
      `“${pageName(fresh[0]!.path)}” was changed here and on another device: the server merged both edits into it. See Conflicts.`,
    );
  else if (fresh.length > 1)
    notify(
      `${fresh.length} pages were changed here and on another device: the server merged both edits into each. See Conflicts.`,
    );
}

onEvent('sync', (event: { vault?: string; status?: SyncStatus }) => {
  if (event.vault) tellMerges(event.vault, event.status);
});

// Both versions of an event or a card, field by field; answers which one to keep.
function compareFields(
  kind: RecordKind,
  title: string,
  mine: string,
  theirs: string,
  made: boolean,
): Promise<'mine' | 'theirs' | null> {
  const rows = compareRecords(kind, mine, theirs);
  return openDialog<'mine' | 'theirs' | null>(
    `“${visibleName(title)}”`,
    ({ body, close }) => {
      body.append(
        h(
          'p',
          null,
          made
            ? kind === 'event'
              ? 'This event was changed here and on another device. The fields that differ are marked.'
              : 'This contact was changed here and on another device. The fields that differ are marked.'
            : 'A file named like a conflict copy came in from elsewhere. The fields that differ from the file it names are marked.',
        ),
        h(
          'table',
          { class: 'record-compare' },
          h(
            'thead',
            null,
            h(
              'tr',
              null,
              h('th', null, ''),
              h('th', null, made ? "This device's version" : "This file's version"),
              h('th', null, made ? 'The other version' : 'The current version'),
            ),
          ),
          h(
            'tbody',
            null,
            rows.map((r) =>
              h(
                'tr',
                { class: r.differs ? 'record-differs' : undefined, dataset: { field: r.label } },
                h(
                  'th',
                  { scope: 'row' },
                  r.label,
                  r.differs ? h('span', { class: 'record-mark' }, ' · differs') : null,
                ),
                h('td', null, r.mine ? visibleName(r.mine) : h('span', { class: 'muted' }, 'none')),
                h('td', null, r.theirs ? visibleName(r.theirs) : h('span', { class: 'muted' }, 'none')),
              ),
            ),
          ),
        ),
        h(
          'div',
          { class: 'dialog-actions' },
          h('button', { type: 'button', class: 'button', onClick: () => close(null) }, 'Cancel'),
          h(
            'button',
            { type: 'button', class: 'button', dataset: { choice: 'theirs' }, onClick: () => close('theirs') },
            made ? 'Keep the other version' : 'Keep the current version',
          ),
          h(
            'button',
            { type: 'button', class: 'button primary', dataset: { choice: 'mine' }, onClick: () => close('mine') },
            made ? "Use this device's version" : "Use this file's version",
          ),
        ),
      );
    },
    null,
    { wide: true },
  );
}

export class ConflictsView {
  readonly el: HTMLElement;
  status: SyncStatus | null = null;

  constructor(
    private ctx: () => NotesContext | null,
    private changed: () => void,
  ) {
    this.el = h('div', { class: 'conflicts', 'aria-label': 'Conflicts' });
  }

  count(): number {
    const ctx = this.ctx();
    return ctx ? questions(this.status, ctx.paths(), this.seen(ctx.vault.id)).length : 0;
  }

  async refresh(): Promise<void> {
    const ctx = this.ctx();
    if (!ctx || ctx.vault.mode !== 'copy') {
      this.status = null;
    } else {
      try {
        const status = await invoke('sync_status', { vault: ctx.vault.id });
        this.status = status;
        tellMerges(ctx.vault.id, status);
        // The status bar says the same as this view at once, not from the next cycle on.
        if (this.ctx()?.vault.id === ctx.vault.id) syncStatus.set(status);
      } catch (error) {
        this.status = null;
        showError(error, 'Sync status');
      }
    }
    this.paint();
  }

  private drawn = '';

  // Every sync and every change to the files asks for a paint: the questions are drawn again
  // only when they changed, so a button is not replaced between its press and its release.
  paint(): void {
    const ctx = this.ctx();
    const asked = ctx && ctx.vault.mode === 'copy' ? questions(this.status, ctx.paths(), this.seen(ctx.vault.id)) : [];
    const drawn = JSON.stringify([ctx?.vault.id ?? null, ctx?.vault.mode ?? null, asked]);
    if (drawn === this.drawn) return;
    this.drawn = drawn;
    if (!ctx) replace(this.el, h('p', { class: 'muted' }, 'No vault is open.'));
    else if (ctx.vault.mode !== 'copy')
      replace(
        this.el,
        h('p', { class: 'muted' }, 'This vault lives on the server only: it has no conflicts to settle here.'),
      );
    else if (asked.length === 0)
      replace(this.el, h('p', { class: 'muted conflicts-none' }, 'Nothing needs your attention.'));
    else
      replace(
        this.el,
        asked.map((q) => this.question(ctx, q)),
      );
    this.changed();
  }

  // The page's latest merge when the user has not seen it yet.
  unseenMerge(path: string): MergedPage | null {
    const ctx = this.ctx();
    const m = (this.status?.merged ?? []).filter((x) => x.path === path).at(-1);
    return ctx && m && !seenMerges.has(mergedKey(ctx.vault.id, m)) ? m : null;
  }

  seeMerge(m: MergedPage): void {
    const ctx = this.ctx();
    if (ctx) this.markSeen(ctx.vault.id, [m]);
  }

  private seen(vault: string): (m: MergedPage) => boolean {
    return (m) => seenMerges.has(mergedKey(vault, m));
  }

  private markSeen(vault: string, pages: MergedPage[]): void {
    for (const m of pages) seenMerges.add(mergedKey(vault, m));
    this.paint();
  }

  private section(kind: string, title: string, ...body: any[]): HTMLElement {
    return h(
      'section',
      { class: 'question', dataset: { question: kind }, 'aria-label': title },
      h('h3', { class: 'question-title' }, title),
      ...body,
    );
  }

  private answer(
    label: string,
    run: () => Promise<unknown>,
    opts: { danger?: boolean; choice?: string } = {},
  ): HTMLElement {
    return h(
      'button',
      {
        type: 'button',
        class: opts.danger ? 'button small danger' : 'button small',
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
    return h(
      'ul',
      { class: 'question-paths' },
      paths.map((p) => h('li', null, visibleName(p))),
      count > paths.length ? h('li', { class: 'muted' }, `and ${count - paths.length} more`) : null,
    );
  }

  private question(ctx: NotesContext, q: Question): HTMLElement {
    const vault = ctx.vault.id;
    switch (q.kind) {
      case 'folderMissing':
        return this.section(
          q.kind,
          "This vault's folder is missing",
          h(
            'p',
            null,
            `The copy's folder ${ctx.vault.localPath ? '“' + ctx.vault.localPath + '” ' : ''}is gone. Syncing has stopped until you say what happened.`,
          ),
          h(
            'div',
            { class: 'question-actions' },
            this.answer('Download it again', () => invoke('sync_answer_folder', { vault, choice: 'download' }), {
              choice: 'download',
            }),
            this.answer(
              'It moved: choose the folder',
              async () => {
                const picked = await invoke('vault_pick_folder', {});
                if (picked.path) await invoke('sync_answer_folder', { vault, choice: 'relocate', path: picked.path });
              },
              { choice: 'relocate' },
            ),
            this.answer(
              'Stop syncing this copy',
              async () => {
                if (
                  await confirmDialog({
                    title: 'Stop syncing',
                    message: "This device keeps no copy of the vault any more. The server's copy stays.",
                    confirm: 'Stop syncing',
                    danger: true,
                  })
                ) {
                  await invoke('sync_answer_folder', { vault, choice: 'stop' });
                }
              },
              { danger: true, choice: 'stop' },
            ),
          ),
        );
      case 'deletesHeld':
        return this.section(
          q.kind,
          `${q.count} file${q.count === 1 ? ' was' : 's were'} deleted on this device and held back`,
          h('p', null, 'So many deletes at once may be a mistake, so they were not sent to the server.'),
          this.paths(q.paths, q.count),
          h(
            'div',
            { class: 'question-actions' },
            DELETE_CHOICES.deletesHeld.map((c) =>
              this.answer(
                c.label,
                async () => {
                  if (
                    c.choice === 'deleteEverywhere' &&
                    !(await confirmDialog({
                      title: 'Delete everywhere',
                      message: `Delete these ${q.count} files on every device?`,
                      confirm: 'Delete everywhere',
                      danger: true,
                    }))
                  )
                    return;
                  await invoke('sync_answer_deletes', { vault, choice: c.choice });
                  if (c.choice === 'bringBack') notify(`${q.count} file${q.count === 1 ? '' : 's'} brought back`);
                },
                { danger: c.choice === 'deleteEverywhere', choice: c.choice },
              ),
            ),
          ),
        );
      case 'incomingDeletesHeld':
        return this.section(
          q.kind,
          `${q.count} file${q.count === 1 ? ' was' : 's were'} deleted elsewhere and held back here`,
          h(
            'ul',
            { class: 'question-by' },
            q.by.map((g) => h('li', null, `${visibleName(g.who)}: ${g.count}`)),
          ),
          this.paths(q.paths, q.count),
          h(
            'div',
            { class: 'question-actions' },
            DELETE_CHOICES.incomingDeletesHeld.map((c) =>
              this.answer(c.label, () => invoke('sync_answer_deletes', { vault, choice: c.choice }), {
                danger: c.choice === 'deleteHere',
                choice: c.choice,
              }),
            ),
          ),
        );
      case 'viewOnly':
        return this.section(
          q.kind,
          'You can only view this vault',
          h(
            'p',
            null,
            "Changes made to it on this device are not sent to the server. Restoring puts the server's version back and moves this device's changes to the application's trash.",
          ),
          h(
            'div',
            { class: 'question-actions' },
            this.answer(
              "Restore the server's version",
              async () => {
                if (
                  await confirmDialog({
                    title: 'Restore',
                    message: "Put the server's version back? This device's changes go to the trash.",
                    confirm: 'Restore',
                    danger: true,
                  })
                ) {
                  await invoke('sync_restore_view_only', { vault });
                }
              },
              { choice: 'restore' },
            ),
          ),
        );
      case 'conflictCopies':
        return this.section(
          q.kind,
          q.copies.length ? `${q.copies.length} conflict cop${q.copies.length === 1 ? 'y' : 'ies'}` : 'Conflicts',
          h(
            'p',
            null,
            "A page changed here and on another device at once. The other version took the page's place; this device's version was kept beside it.",
          ),
          h(
            'ul',
            { class: 'conflict-copies' },
            q.copies.map((c) => this.copy(ctx, c, true)),
          ),
          q.recorded > 0
            ? h(
                'div',
                { class: 'question-actions' },
                this.answer('Dismiss all', () => invoke('sync_dismiss_conflicts', { vault }), { choice: 'dismiss' }),
              )
            : null,
        );
      case 'namedLikeCopies':
        return this.section(
          q.kind,
          q.copies.length === 1
            ? '1 file named like a conflict copy'
            : `${q.copies.length} files named like conflict copies`,
          h(
            'p',
            null,
            "Synced in from elsewhere: this device's sync did not make them, so they hold no version of this device's. Compare one with the page it names, or open it.",
          ),
          h(
            'ul',
            { class: 'conflict-copies' },
            q.copies.map((c) => this.copy(ctx, c, false)),
          ),
        );
      case 'merged':
        return this.section(
          q.kind,
          q.pages.length === 1 ? '1 page merged by the server' : `${q.pages.length} pages merged by the server`,
          h(
            'p',
            null,
            'Each was changed here and on another device at once. The server put both edits into the page: read it to check that it says what you meant. An open page marks the lines the other edit brought until you say you have seen it.',
          ),
          h(
            'ul',
            { class: 'merged-pages' },
            q.pages.map((m) =>
              h(
                'li',
                { class: 'merged-page', dataset: { path: m.path } },
                h(
                  'div',
                  { class: 'conflict-names' },
                  h('strong', null, pageName(m.path)),
                  m.path !== basename(m.path) ? h('span', { class: 'muted' }, ` · ${visibleName(m.path)}`) : null,
                ),
                h(
                  'div',
                  { class: 'question-actions' },
                  h(
                    'button',
                    {
                      type: 'button',
                      class: 'button small',
                      dataset: { choice: 'open' },
                      onClick: () => void ctx.openPage(m.path),
                    },
                    'Open',
                  ),
                  h(
                    'button',
                    {
                      type: 'button',
                      class: 'button small',
                      dataset: { choice: 'seen' },
                      onClick: () => this.markSeen(vault, [m]),
                    },
                    'Seen',
                  ),
                ),
              ),
            ),
          ),
          q.pages.length > 1
            ? h(
                'div',
                { class: 'question-actions' },
                h(
                  'button',
                  {
                    type: 'button',
                    class: 'button small',
                    dataset: { choice: 'seen-all' },
                    onClick: () => this.markSeen(vault, q.pages),
                  },
                  'All seen',
                ),
              )
            : null,
        );
    }
  }

  // `made`: the copy's sync recorded making it, so it holds this device's version. Another
  // file named so is only compared or opened: settling it would put somebody's file over the
  // page as this device's edit, and remove a file that is not this device's to remove.
  private copy(ctx: NotesContext, c: ConflictCopy, made: boolean): HTMLElement {
    const vault = ctx.vault.id;
    const read = (path: string) => invoke('fs_read', { vault, path });
    // The chosen text goes to the page's own path, over the version read just now; then the
    // copy goes to the trash.
    const settle = async (text: string | null) => {
      if (text !== null) {
        const page = await read(c.original).catch(() => null);
        await invoke('fs_write', { vault, path: c.original, text, parentRev: page ? page.entry.rev : 0 });
      }
      if (!made) return;
      await invoke('fs_delete', { vault, path: c.path });
      // The copy's record goes with the next cycle, asked for now: it also sends the chosen
      // version, and its sync event brings the count down.
      await invoke('sync_now', { vault }).catch(() => undefined);
    };
    const kind = recordKind(c.path);
    const when = `${c.when.slice(0, 10)} ${c.when.slice(11, 13)}:${c.when.slice(13)}`;
    // An event or a card goes by its title or name, read from the copy: its file name is an id.
    const name = h('strong', null, kind ? (kind === 'event' ? 'An event' : 'A contact') : visibleName(c.original));
    if (kind) {
      void read(c.path).then(
        (f) => {
          const title = recordTitle(kind, f.text ?? '');
          if (title) name.textContent = visibleName(title);
          name.title = visibleName(c.original);
        },
        () => undefined,
      );
    }
    const compareRecord = async (k: RecordKind): Promise<void> => {
      const [copy, page] = await Promise.all([read(c.path), read(c.original).catch(() => null)]);
      const mine = copy.text ?? '';
      const title = recordTitle(k, mine) || recordTitle(k, page?.text ?? '') || basename(c.original);
      const choice = await compareFields(k, title, mine, page?.text ?? '', made);
      if (choice === 'mine') await settle(mine);
      else if (choice === 'theirs') await settle(null);
    };
    return h(
      'li',
      { class: 'conflict-copy', dataset: { path: c.path, kind: kind ?? 'page', made: String(made) } },
      h(
        'div',
        { class: 'conflict-names' },
        name,
        h(
          'span',
          { class: 'muted' },
          made
            ? ` · kept from ${visibleName(c.source)}, ${when}`
            : ` · ${visibleName(basename(c.path))}, synced in by another device`,
        ),
      ),
      h(
        'div',
        { class: 'question-actions' },
        this.answer(
          'Compare…',
          async () => {
            if (kind) return compareRecord(kind);
            const [copy, page] = await Promise.all([read(c.path), read(c.original).catch(() => null)]);
            const mine = copy.text ?? '';
            const theirs = page?.text ?? '';
            const proposal = mergeBoth(mine, theirs);
            const answer = await mergeDialog(
              `“${visibleName(c.original)}”`,
              { label: made ? "This device's version" : "This file's version", text: mine },
              { label: "The page's version", text: theirs },
              proposal.text,
              proposal.conflicts,
            );
            if (answer.choice === 'mine') await settle(mine);
            else if (answer.choice === 'theirs') await settle(null);
            else if (answer.choice === 'merged') await settle(answer.merged ?? proposal.text);
          },
          { choice: 'compare' },
        ),
        made ? this.answer("Keep the page's version", () => settle(null), { choice: 'keep-page' }) : null,
        made
          ? this.answer("Use this device's version", async () => settle((await read(c.path)).text ?? ''), {
              choice: 'keep-copy',
            })
          : null,
        h('button', { type: 'button', class: 'button small', onClick: () => void ctx.openPage(c.path) }, 'Open'),
      ),
    );
  }
}
