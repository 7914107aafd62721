// What the notes screen knows of the open vault: its file list, the feed with its place in the
// journal, the backlinks worker with every page it has read, and how far the first reading
// came. It outlives the screen while the vault stays open, so that coming back to Notes reads
// the journal from that place only, never the vault's whole tree or a page it holds already.
// Another vault opened, or this one's copy forgotten or kept, lets it go.
import { invoke, onEvent } from '../client';
import { onVaultWritten } from '../navigation';
import type { FileChange, FileEntry, VaultInfo } from '../commands.gen';
import { currentVault, vaults as vaultList } from '../state';
import { WorkerClient, workerUrls } from '../workers';
import { PageNames } from './completion';
import { ReadGate } from './read_gate';
import { VaultFeed, type Change, type FeedSink } from './vault_feed';

// The vault's page reads for the backlinks give way to a search, on any screen that shows one.
export const reads = new ReadGate();

const journaled = (v: Pick<VaultInfo, 'mode'>) => v.mode === 'copy';

export class KnownVault {
  readonly feed: VaultFeed;
  readonly worker = new WorkerClient(workerUrls.backlinks);
  namesKnown = false;
  pagesRead = false;
  // Settles once the file list has come (and fails as the first `fs_tree` did).
  readonly started: Promise<void>;
  private list: FileEntry[] = [];
  // The journal's changes the list does not hold yet, put into it when it is next asked for.
  private pending: Change[] = [];
  private names: { list: FileEntry[]; names: PageNames } | null = null;
  // The screens following now; with none, a vault with a journal reads it on the next visit,
  // and the first reading of every page waits for it (the other screens have the program).
  private screens = 0;
  private away: (() => void) | null = reads.hold();
  private stops: (() => void)[];

  constructor(
    readonly vault: string,
    readonly hasJournal: boolean,
  ) {
    this.feed = new VaultFeed(invoke, vault, hasJournal, undefined, reads);
    const ask = (kind: string, args: object) => void this.worker.request(kind, args).catch(() => undefined);
    this.feed.add({
      files: (entries) => {
        this.setEntries(entries, this.feed.listedRev);
        ask('files', { paths: entries.filter((e) => !e.isDir).map((e) => e.path) });
      },
      page: (path, text) => ask('page', { path, text }),
      reading: (read, of) => {
        this.pagesRead = read >= of;
      },
      remove: (path) => ask('remove', { path }),
      rename: (from, to) => ask('rename', { from, to }),
      changed: (c) => {
        if (c.op === 'put') ask('file', { path: c.path });
        // Kept also before the list comes: a change the list was asked for too early to hold
        // is put into it then.
        this.pending.push(c);
      },
    });
    this.started = this.feed.start().then(() => undefined);
    // A server-only vault's changes come in its events alone: they are heard all the time.
    const heard = (p: unknown) => {
      if (this.screens > 0 || !hasJournal) this.feed.onEvent(p);
    };
    this.stops = [
      onEvent('change', heard),
      onEvent('sync', heard),
      onVaultWritten((v) => heard({ type: 'change', vault: v })),
    ];
  }

  // A screen's own part of what the feed brings; answers how to stop it.
  follow(sink: FeedSink): () => void {
    const stop = this.feed.add(sink);
    this.screens++;
    this.away?.();
    this.away = null;
    let stopped = false;
    return () => {
      if (stopped) return;
      stopped = true;
      this.screens--;
      if (this.screens === 0) this.away = reads.hold();
      stop();
    };
  }

  entries(): FileEntry[] {
    if (this.pending.length) {
      const byPath = new Map(this.list.map((e) => [e.path, e]));
      const left: string[] = [];
      for (const c of this.pending) {
        applyChange(byPath, c);
        if (c.op === 'delete') left.push(c.path);
        else if (c.op === 'rename' && c.fromPath) left.push(c.fromPath);
      }
      if (left.length) pruneEmptied(byPath, left);
      this.pending = [];
      this.list = [...byPath.values()].sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
    }
    return this.list;
  }

  // The list as the vault's tree answered it; `since`, the journal's place when it was asked
  // for: the changes after it may not be in it yet.
  setEntries(entries: FileEntry[], since?: number): void {
    this.list = entries;
    this.pending = since === undefined || !this.hasJournal ? [] : this.pending.filter((c) => c.rev > since);
    this.namesKnown = true;
  }

  // The page names of a list for the switcher and the link completion, lower-cased once.
  pageNames(list: FileEntry[]): PageNames {
    if (this.names?.list !== list)
      this.names = { list, names: new PageNames(list.filter((e) => !e.isDir).map((e) => e.path)) };
    return this.names.names;
  }

  drop(): void {
    this.away?.();
    this.away = null;
    for (const stop of this.stops) stop();
    this.feed.stop();
    this.worker.terminate();
  }
}

// A change from the journal, put into the list by path as the tree would now answer it: the
// file's entry from the change, and the folders above it.
function applyChange(map: Map<string, FileEntry>, c: Change): void {
  const full = c as Partial<FileChange> & Change;
  if (c.op === 'rename' && c.fromPath) map.delete(c.fromPath);
  if (c.op === 'delete') {
    map.delete(c.path);
    return;
  }
  const at = full.at ?? new Date().toISOString();
  map.set(c.path, { path: c.path, isDir: false, size: full.size ?? 0, modTime: at, hash: full.hash ?? '', rev: c.rev });
  for (let cut = c.path.lastIndexOf('/'); cut > 0; cut = c.path.lastIndexOf('/', cut - 1)) {
    const folder = c.path.slice(0, cut);
    if (map.get(folder)?.isDir) break;
    map.set(folder, { path: folder, isDir: true, size: 0, modTime: at, hash: '', rev: 0 });
  }
}

// The store takes away the folders a delete or a move out of them leaves empty, the way up:
// the list does the same, so that no folder stands in it that the tree would not list.
function pruneEmptied(map: Map<string, FileEntry>, left: string[]): void {
  const below = new Map<string, number>();
  const parents = (path: string): string[] => {
    const out: string[] = [];
    for (let cut = path.lastIndexOf('/'); cut > 0; cut = path.lastIndexOf('/', cut - 1)) out.push(path.slice(0, cut));
    return out;
  };
  for (const path of map.keys()) for (const folder of parents(path)) below.set(folder, (below.get(folder) ?? 0) + 1);
  for (const path of left)
    for (const folder of parents(path)) {
      if (!map.get(folder)?.isDir || (below.get(folder) ?? 0) > 0) break;
      map.delete(folder);
      for (const up of parents(folder)) below.set(up, (below.get(up) ?? 1) - 1);
    }
}

let kept: KnownVault | null = null;

// What is known of the vault, kept from the last visit when it is the same vault read the
// same way; else it starts afresh, and what was known of another goes.
export function knownVault(vault: VaultInfo): KnownVault {
  if (kept && kept.vault === vault.id && kept.hasJournal === journaled(vault)) return kept;
  forget();
  const known = new KnownVault(vault.id, journaled(vault));
  kept = known;
  // A first reading that failed is tried again on the next visit.
  known.started.catch(() => {
    if (kept === known) forget();
  });
  return known;
}

export function forget(): void {
  kept?.drop();
  kept = null;
}

// Let go when another vault is opened or this one leaves the list or changes how it is read,
// whether or not the screen is shown meanwhile.
currentVault.subscribe((id) => {
  if (kept && kept.vault !== id) forget();
});
vaultList.subscribe((list) => {
  if (!kept) return;
  const v = list.find((x) => x.id === kept!.vault);
  if (!v || journaled(v) !== kept.hasJournal) forget();
});
