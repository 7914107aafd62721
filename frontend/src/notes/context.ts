// What the parts of the notes screen share: the open vault, its files and the open pages.
import type { FileEntry, VaultInfo } from '../commands.gen';
import type { VaultFeed } from './vault_feed';
import type { PageSession } from './save';

export interface NotesContext {
  vault: VaultInfo;
  feed: VaultFeed;
  entries(): FileEntry[];
  paths(): string[];
  openPage(path: string, line?: number): Promise<void>;
  activePath(): string | null;
  activeSession(): PageSession | null;
  // Replaces the open page's text as if typed (undo keeps it), and saves it as usual.
  editActive(text: string): void;
  gotoLine(line: number): void;
  refreshTree(): Promise<void>;
}
