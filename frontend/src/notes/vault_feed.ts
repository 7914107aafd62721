// Keeps what the notes screen knows of one vault current: the file list from `fs_tree`,
// each page's text, and every later change from the vault's journal (`fs_changes`), read
// again whenever a `change` or `sync` event says the vault moved on.

import type { invoke } from '../client';
import type { FileChange, FileEntry } from '../commands.gen';
import type { ReadGate } from './read_gate';
import { listAll } from '../tree_listing';

// The program's invoke, or a test's stand-in for it.
export type Invoke = typeof invoke;

// A change as the feed reads it: from the journal (fs_changes), or from a server-only
// vault's change event.
export type Change = Pick<FileChange, 'rev' | 'op' | 'path' | 'fromPath'>;

export interface FeedSink {
  files?(entries: FileEntry[]): void;
  page?(path: string, text: string): void;
  remove?(path: string): void;
  rename?(from: string, to: string): void;
  changed?(change: Change): void; // after the sink's other calls for that change
  // How far the first reading of every page has come: `read` of `of` pages, `of` when done.
  reading?(read: number, of: number): void;
}

const PAGE_LIMIT = 500;

export function isTextPage(path: string): boolean {
  return /\.(md|txt)$/i.test(path);
}

export class VaultFeed {
  sinceRev = 0;
  // The journal's revision when the tree was asked for: the tree holds every change up to it.
  listedRev = 0;
  private running: Promise<void> | null = null;
  private again = false;
  private stopped = false;
  private sinks = new Set<FeedSink>();

  constructor(
    private invoke: Invoke,
    readonly vault: string,
    readonly hasJournal: boolean, // a local copy has one; a server-only vault gives events only
    // Reads of every page share the program's four command threads with what the person
    // does meanwhile (a search, a page opened): half are left to them.
    private readConcurrency = 2,
    private gate: ReadGate | null = null, // the background reads wait at it
  ) {}

  add(sink: FeedSink): () => void {
    this.sinks.add(sink);
    return () => this.sinks.delete(sink);
  }

  private each(fn: (s: FeedSink) => void): void {
    for (const s of this.sinks) fn(s);
  }

  // The tree first (the screen shows it at once), then every page's text for the sinks
  // that index them.
  async start(): Promise<FileEntry[]> {
    if (this.hasJournal) {
      const head = await this.invoke('fs_changes', { vault: this.vault, sinceRev: 0, limit: 1 });
      this.sinceRev = head.latestRev ?? 0;
      this.listedRev = this.sinceRev;
    }
    const entries = await listAll(this.invoke, this.vault);
    this.each((s) => s.files?.(entries));
    void this.readAll(entries.filter((e) => !e.isDir && isTextPage(e.path)).map((e) => e.path));
    return entries;
  }

  stop(): void {
    this.stopped = true;
    this.sinks.clear();
  }

  private async readAll(paths: string[]): Promise<void> {
    let next = 0;
    let read = 0;
    this.each((s) => s.reading?.(0, paths.length));
    const worker = async () => {
      while (!this.stopped && next < paths.length) {
        while (this.gate && !this.gate.isOpen()) await this.gate.open();
        if (this.stopped || next >= paths.length) return;
        await this.readPage(paths[next++]!);
        read++;
        if (!this.stopped) this.each((s) => s.reading?.(read, paths.length));
      }
    };
    await Promise.all(Array.from({ length: Math.min(this.readConcurrency, paths.length) }, worker));
  }

  private async readPage(path: string): Promise<void> {
    try {
      const file = await this.invoke('fs_read', { vault: this.vault, path });
      if (typeof file.text === 'string' && !this.stopped) this.each((s) => s.page?.(path, file.text!));
    } catch {
      // Gone or unreadable since the listing: its own change says so.
    }
  }

  // One event from `nimbrel://event`; the ones about other vaults are passed over.
  onEvent(payload: any): void {
    if (!payload || payload.vault !== this.vault) return;
    if (payload.type === 'change' && !this.hasJournal && payload.change) {
      void this.apply(payload.change as Change);
    } else if (payload.type === 'change' || payload.type === 'sync') {
      void this.catchUp();
    }
  }

  // Reads the journal from where it was left; requests while a read runs share one more run.
  catchUp(): Promise<void> {
    if (!this.hasJournal) return Promise.resolve();
    if (this.running) {
      this.again = true;
      return this.running;
    }
    this.running = (async () => {
      try {
        do {
          this.again = false;
          await this.readJournal();
        } while (this.again && !this.stopped);
      } finally {
        this.running = null;
      }
    })();
    return this.running;
  }

  private async readJournal(): Promise<void> {
    for (;;) {
      const page = await this.invoke('fs_changes', {
        vault: this.vault,
        sinceRev: this.sinceRev,
        limit: PAGE_LIMIT,
      });
      const changes = page.changes ?? [];
      for (const change of changes) {
        if (this.stopped) return;
        await this.apply(change);
        this.sinceRev = Math.max(this.sinceRev, change.rev);
      }
      const latest = page.latestRev ?? this.sinceRev;
      if (changes.length === 0 || this.sinceRev >= latest) {
        this.sinceRev = Math.max(this.sinceRev, latest);
        return;
      }
    }
  }

  private async apply(change: Change): Promise<void> {
    if (change.op === 'delete') {
      this.each((s) => s.remove?.(change.path));
    } else {
      if (change.op === 'rename' && change.fromPath) {
        const from = change.fromPath;
        this.each((s) => s.rename?.(from, change.path));
      }
      if (isTextPage(change.path)) await this.readPage(change.path);
    }
    this.each((s) => s.changed?.(change));
  }
}
