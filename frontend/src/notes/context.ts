// What the parts of the notes screen share: the open vault, its files and the open pages.
import type { Entry, VaultFeed } from "./vault_feed";
import type { VaultInfo } from "./vaults";
import type { PageSession } from "./save";

export interface NotesContext {
  vault: VaultInfo;
  feed: VaultFeed;
  entries(): Entry[];
  paths(): string[];
  openPage(path: string, line?: number): Promise<void>;
  activePath(): string | null;
  activeSession(): PageSession | null;
  // Replaces the open page's text as if typed (undo keeps it), and saves it as usual.
  editActive(text: string): void;
  gotoLine(line: number): void;
  refreshTree(): Promise<void>;
}

// A text from a command failure, for a message.
export function failureText(error: unknown): string {
  const e = error as { code?: string; message?: string } | null;
  if (e && typeof e.message === "string") return e.code ? `${e.message} (${e.code})` : e.message;
  return String(error);
}
