// Between screens. Any screen opens a page of a vault through openPage: the vault becomes the
// open one, the notes screen is shown and asked for the page, which it opens at the line when
// one is given. A screen that wrote files into a vault by a command (an import) says so with
// announceVaultWritten, since the program sends no event for a command's own writes, and the
// notes screen reads the vault's journal again.
import { showScreen } from './shell/screens';
import { currentVault } from './state';

// The page requests travel as a window event, so that whoever listens (the notes screen, the
// graph's highlight) needs nothing from the screen that asks.
const openPageEvent = 'nimbrel:open-page';
const vaultWrittenEvent = 'nimbrel:vault-written';

export interface PageRequest {
  vault: string;
  path: string;
  line?: number; // counted from 1
}

export function openPage(request: PageRequest): void {
  const detail: PageRequest = { vault: request.vault, path: request.path };
  if (typeof request.line === 'number' && request.line > 0) detail.line = request.line;
  currentVault.set(detail.vault);
  showScreen('notes');
  window.dispatchEvent(new CustomEvent<PageRequest>(openPageEvent, { detail }));
}

// Hears every page asked for; a request that is not a page of a vault is not passed on.
export function onOpenPage(handler: (request: PageRequest) => void): () => void {
  const listener = (event: Event): void => {
    const detail = (event as CustomEvent<unknown>).detail as { vault?: unknown; path?: unknown; line?: unknown } | null;
    if (!detail || typeof detail.vault !== 'string' || typeof detail.path !== 'string') return;
    const request: PageRequest = { vault: detail.vault, path: detail.path };
    if (typeof detail.line === 'number' && detail.line > 0) request.line = detail.line;
    handler(request);
  };
  window.addEventListener(openPageEvent, listener);
  return () => window.removeEventListener(openPageEvent, listener);
}

export function announceVaultWritten(vault: string): void {
  window.dispatchEvent(new CustomEvent<{ vault: string }>(vaultWrittenEvent, { detail: { vault } }));
}

export function onVaultWritten(handler: (vault: string) => void): () => void {
  const listener = (event: Event): void => {
    const vault = (event as CustomEvent<{ vault?: unknown } | null>).detail?.vault;
    if (typeof vault === 'string') handler(vault);
  };
  window.addEventListener(vaultWrittenEvent, listener);
  return () => window.removeEventListener(vaultWrittenEvent, listener);
}
