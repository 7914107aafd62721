// One open page and the rules that keep its text safe: the text is saved while the person
// types, each save naming the revision it was made from, so a save never overwrites what
// another device wrote. A save that meets a newer version keeps the person's text and holds
// both versions until the person chooses one or merges them. A page changed elsewhere while
// open is reloaded when it has no unsaved edits, and flagged when it has.
import type { FileEntry } from '../commands.gen';
import { merge3 } from './merge';

export interface PageVersion {
  text: string;
  rev: number;
}

export interface CommandFailure {
  code: string;
  message: string;
  details?: any;
}

// What a write answers (fs_write's entry); a stand-in store may give the revision alone.
export type Written = Pick<FileEntry, 'rev'> & Partial<Pick<FileEntry, 'size' | 'hash'>>;

export interface PageIO {
  read(path: string): Promise<PageVersion>;
  // parentRev 0 creates the page; it fails when the page exists.
  write(path: string, text: string, parentRev: number): Promise<Written>;
  // The content hash as the store writes it, where the page can compute one.
  digest?(text: string): Promise<string | null>;
}

const utf8 = new TextEncoder();

export type Schedule = (run: () => void, ms: number) => () => void;

export type PageState =
  | 'loading'
  | 'saved'
  | 'dirty' // edits not yet sent
  | 'saving'
  | 'conflict' // a save met a newer version: both are held
  | 'error'; // the last save failed for another reason; edits are kept and tried again

export interface Conflict {
  mine: string;
  theirs: PageVersion;
  base: string; // the text both grew from
  merged: string; // a merge proposal, with markers where both sides changed the same lines
  conflicts: number;
}

export const STALE_MESSAGE = 'the file changed since you read it';
export const SAVE_DELAY_MS = 600;
export const RETRY_DELAY_MS = 5000;

export function isStaleWrite(error: unknown): boolean {
  const e = error as CommandFailure | null;
  return !!e && typeof e === 'object' && e.code === 'conflict';
}

export class PageSession {
  state: PageState = 'loading';
  private current = '';
  private source: (() => string) | null = null; // the editor's text, not yet read
  base: PageVersion = { text: '', rev: 0 };
  conflict: Conflict | null = null;
  changedElsewhere = false; // flagged: another version arrived while edits were unsaved
  deleted = false; // the page was deleted elsewhere while open
  lastError: CommandFailure | null = null;
  private cancelTimer: (() => void) | null = null;
  private inFlight: Promise<void> | null = null;
  private listeners = new Set<(s: PageSession, why: string) => void>();
  private closed = false;
  private pauseHeld = false;

  constructor(
    public path: string,
    private io: PageIO,
    private schedule: Schedule = (run, ms) => {
      const t = setTimeout(run, ms);
      return () => clearTimeout(t);
    },
  ) {}

  get text(): string {
    if (this.source) {
      this.current = this.source();
      this.source = null;
    }
    return this.current;
  }

  set text(text: string) {
    this.source = null;
    this.current = text;
  }

  // An edit not yet read counts as a change; the save finds out when it undid itself.
  get dirty(): boolean {
    return this.conflict !== null || this.source !== null || this.current !== this.base.text;
  }

  onChange(fn: (s: PageSession, why: string) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private emit(why: string): void {
    for (const fn of this.listeners) fn(this, why);
  }

  async load(): Promise<void> {
    const v = await this.io.read(this.path);
    this.base = v;
    this.text = v.text;
    this.state = 'saved';
    this.emit('loaded');
  }

  // A page that does not exist yet: the first save creates it (parent revision 0).
  startNew(text: string): void {
    this.base = { text: '', rev: 0 };
    this.text = text;
    this.state = 'dirty';
    this.arm(0);
  }

  // The new text, or a way to read it when it is needed (a save, a panel), so that a key
  // press in a large page costs no copy of it.
  edit(text: string | (() => string)): void {
    if (typeof text === 'function') this.source = text;
    else if (text === this.text) return;
    else this.text = text;
    if (this.conflict) return; // nothing is saved until the person settles the conflict
    if (this.state !== 'saving') this.state = this.dirty ? 'dirty' : 'saved';
    if (!this.pauseHeld) this.arm(SAVE_DELAY_MS);
    this.emit('edited');
  }

  // While held, typing arms no save: edits wait for an explicit flush (the save key, a
  // close). The window tests hold it so that what stays unsaved does not depend on how fast
  // the machine lets them type.
  holdSavePause(held: boolean): void {
    this.pauseHeld = held;
    if (held) {
      this.cancelTimer?.();
      this.cancelTimer = null;
    } else if (this.dirty && !this.conflict) this.arm(SAVE_DELAY_MS);
  }

  private arm(ms: number): void {
    this.cancelTimer?.();
    if (this.closed) return;
    this.cancelTimer = this.schedule(() => {
      this.cancelTimer = null;
      void this.flush();
    }, ms);
  }

  // Sends the unsaved text now; resolves once the text as it stands is saved or has met a
  // conflict or error.
  async flush(): Promise<void> {
    this.cancelTimer?.();
    this.cancelTimer = null;
    while (this.inFlight) await this.inFlight;
    if (this.conflict || this.text === this.base.text) {
      if (!this.conflict && this.state !== 'error') this.state = 'saved';
      return;
    }
    this.inFlight = this.send(this.text, this.base.rev);
    try {
      await this.inFlight;
    } finally {
      this.inFlight = null;
    }
    if (!this.conflict && this.state === 'dirty') await this.flush();
  }

  private async send(text: string, parentRev: number): Promise<void> {
    this.state = 'saving';
    this.emit('saving');
    try {
      const entry = await this.io.write(this.path, text, parentRev);
      this.lastError = null;
      // A server may merge a write with a version it has: then what it stored is not what
      // was sent, and the next save must start from what it stored, or that save would
      // drop the other side's lines.
      if (await this.storedOther(text, entry)) {
        await this.takeMerged(text);
        return;
      }
      this.base = { text, rev: entry.rev };
      this.state = this.text === text ? 'saved' : 'dirty';
      this.emit('saved');
    } catch (error) {
      if (isStaleWrite(error)) {
        await this.holdConflict();
        return;
      }
      this.lastError = error as CommandFailure;
      this.state = 'error';
      this.emit('error');
      this.arm(RETRY_DELAY_MS);
    }
  }

  private async storedOther(text: string, entry: Written): Promise<boolean> {
    if (entry.size !== undefined && entry.size !== utf8.encode(text).length) return true;
    if (!entry.hash || !this.io.digest) return false;
    const mine = await this.io.digest(text);
    return mine !== null && mine !== entry.hash;
  }

  private async takeMerged(sent: string): Promise<void> {
    let stored: PageVersion;
    try {
      stored = await this.io.read(this.path);
    } catch (error) {
      this.lastError = error as CommandFailure;
      this.state = 'error';
      this.emit('error');
      this.arm(RETRY_DELAY_MS);
      return;
    }
    this.base = stored;
    if (this.text === sent) {
      this.text = stored.text;
      this.state = 'saved';
      this.emit('reloaded');
      return;
    }
    // Typed on while the write ran: those edits go on top of what was stored.
    const proposal = merge3(sent, this.text, stored.text);
    if (proposal.conflicts === 0) {
      this.text = proposal.text;
      this.state = 'dirty';
      this.emit('reloaded');
      this.arm(0);
    } else {
      this.conflict = {
        mine: this.text,
        theirs: stored,
        base: sent,
        merged: proposal.text,
        conflicts: proposal.conflicts,
      };
      this.state = 'conflict';
      this.emit('conflict');
    }
  }

  private async holdConflict(): Promise<void> {
    let theirs: PageVersion;
    try {
      theirs = await this.io.read(this.path);
    } catch (error) {
      // Gone since: the person's text is written again as a new page.
      if ((error as CommandFailure)?.code === 'not_found') {
        this.base = { text: '', rev: 0 };
        this.deleted = true;
        this.state = 'dirty';
        this.arm(0);
        this.emit('deleted');
        return;
      }
      this.lastError = error as CommandFailure;
      this.state = 'error';
      this.emit('error');
      this.arm(RETRY_DELAY_MS);
      return;
    }
    if (theirs.text === this.text) {
      // The other version already reads as ours.
      this.base = theirs;
      this.state = 'saved';
      this.emit('saved');
      return;
    }
    const proposal = merge3(this.base.text, this.text, theirs.text);
    this.conflict = {
      mine: this.text,
      theirs,
      base: this.base.text,
      merged: proposal.text,
      conflicts: proposal.conflicts,
    };
    this.state = 'conflict';
    this.emit('conflict');
  }

  // The person's answer to a conflict: keep their text, take the other version, or save a
  // merged text. Each written answer names the other version's revision as its parent, so
  // a third version arriving meanwhile raises the conflict again.
  async resolve(choice: 'mine' | 'theirs' | 'merged', merged?: string): Promise<void> {
    const held = this.conflict;
    if (!held) return;
    this.conflict = null;
    this.changedElsewhere = false;
    if (choice === 'theirs') {
      this.base = held.theirs;
      this.text = held.theirs.text;
      this.state = 'saved';
      this.emit('reloaded');
      return;
    }
    const text = choice === 'mine' ? held.mine : (merged ?? held.merged);
    this.base = held.theirs;
    this.text = text;
    this.state = 'dirty';
    await this.flush();
  }

  // Another device or program changed the page (a journal change, a sync). `rev`, when
  // known, lets the page's own saves pass unnoticed.
  async changedRemotely(rev?: number): Promise<void> {
    if (rev !== undefined && rev <= this.base.rev) return;
    while (this.inFlight) await this.inFlight;
    if (rev !== undefined && rev <= this.base.rev) return;
    if (this.conflict) {
      // Keep the choice current: the other side is now the newest version.
      try {
        const theirs = await this.io.read(this.path);
        if (theirs.rev !== this.conflict.theirs.rev) {
          const p = merge3(this.conflict.base, this.conflict.mine, theirs.text);
          this.conflict = { ...this.conflict, theirs, merged: p.text, conflicts: p.conflicts };
          this.emit('conflict');
        }
      } catch {
        // the conflict stays as it was
      }
      return;
    }
    if (this.dirty) {
      this.changedElsewhere = true;
      this.emit('flagged');
      return;
    }
    let v: PageVersion;
    try {
      v = await this.io.read(this.path);
    } catch (error) {
      if ((error as CommandFailure)?.code === 'not_found') {
        this.deleted = true;
        this.emit('deleted');
      }
      return;
    }
    if (this.dirty) {
      // Typed into while the read ran.
      if (v.rev !== this.base.rev) {
        this.changedElsewhere = true;
        this.emit('flagged');
      }
      return;
    }
    if (v.rev === this.base.rev && v.text === this.base.text) return;
    this.base = v;
    this.text = v.text;
    this.state = 'saved';
    this.emit('reloaded');
  }

  // The page was renamed (by this window or by a sync): edits carry on under the new path.
  renamed(to: string, rev?: number): void {
    this.path = to;
    if (rev !== undefined) this.base = { ...this.base, rev };
    this.emit('renamed');
  }

  async close(): Promise<void> {
    await this.flush();
    this.closed = true;
    this.cancelTimer?.();
    this.listeners.clear();
  }
}
