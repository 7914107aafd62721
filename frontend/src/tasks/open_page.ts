// Opening a page of a vault at a line from another screen. The notes screen offers no
// action that takes a page, so this opens the vault and the notes screen and then asks
// for the page through a window event that the notes screen can answer.
import { showScreen } from '../shell';
import { currentVault } from '../state';

export const openPageEvent = 'nimbrel:open-page';

export interface OpenPageRequest {
  vault: string;
  path: string;
  line?: number;
}

export function openPageAt(request: OpenPageRequest): void {
  currentVault.set(request.vault);
  showScreen('notes');
  window.dispatchEvent(new CustomEvent<OpenPageRequest>(openPageEvent, { detail: request }));
}

// The program sends no event for a write of its own made by a command, so a screen that wrote
// files into a vault (an import) says so, and the notes screen reads the vault's journal.
export const vaultWrittenEvent = 'nimbrel:vault-written';

export function announceVaultWritten(vault: string): void {
  window.dispatchEvent(new CustomEvent<{ vault: string }>(vaultWrittenEvent, { detail: { vault } }));
}
