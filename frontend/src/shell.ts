// The window's frame: the rail of screens, the open screen, the status bar with the open
// vault's sync state, the command palette, dialogs and the notices that report failures.
// Each lives in shell/; this puts them together and answers for them to the screens.
import { hideTooltip } from './client';
import { h, replace } from './dom';
import { isEngineWarning, setErrorReporter } from './errors';
import { currentVault } from './state';
import { noticeHost, showError } from './shell/notices';
import { onKey, openPalette, registerAction } from './shell/palette';
import { quit } from './shell/quit';
import { placeScreens, showScreen } from './shell/screens';
import { buildStatusBar, followSyncEvents, restorePaused, syncNow, togglePaused } from './shell/statusbar';

export { describeError } from './errors';
export { notify, showError } from './shell/notices';
export { confirmDialog, openDialog, pickDialog, promptDialog } from './shell/dialogs';
export type { ConfirmOptions, DialogHandle, PickerItem, PickerOptions } from './shell/dialogs';
export { openPalette, registerAction, runAction } from './shell/palette';
export { holdUnsaved } from './shell/quit';
export type { UnsavedWork } from './shell/quit';
export type { ActionDef } from './shell/palette';
export { currentScreen, registerScreen, setScreenBadge, showScreen } from './shell/screens';
export type { ScreenDef } from './shell/screens';
export { setPaused, syncNow, syncStateParts, syncStateText, syncStatus } from './shell/statusbar';
export type { SyncStatus } from './shell/statusbar';

const loading: Promise<unknown>[] = [];

// A screen's first load (a tree, a page) that the window's start waits for: the page counts
// as ready once these have settled. Failures are the screen's to show.
export function screenLoading(work: Promise<unknown>): void {
  loading.push(work.catch(() => undefined));
}

export async function screensLoaded(): Promise<void> {
  while (loading.length) await Promise.all(loading.splice(0));
}

// The page's own "starting" look ends once a screen takes the root.
export function settle(root: HTMLElement): void {
  root.classList.remove('starting');
  root.removeAttribute('aria-busy');
}

// Builds the frame into root and opens the first screen.
export function startShell(root: HTMLElement, options: { paused?: string[]; firstScreen?: string } = {}): void {
  if (options.paused) restorePaused(options.paused);
  settle(root);
  const rail = h('nav', { class: 'rail', 'aria-label': 'Screens' });
  const screenHost = h('main', { class: 'screen', id: 'screen' });
  // A landmark of its own with its name: inside the frame a footer would otherwise read as a
  // plain group, whose name is dropped.
  const bar = h('footer', { class: 'statusbar', role: 'contentinfo', 'aria-label': 'Status bar' });
  replace(root, h('div', { class: 'app' }, rail, screenHost, bar), noticeHost());
  buildStatusBar(bar);
  const first = placeScreens(rail, screenHost, options.firstScreen);

  registerAction({ id: 'palette.open', title: 'Show all commands', keys: 'Mod-k', run: openPalette });
  registerAction({
    id: 'palette.open.alt',
    title: 'Show all commands',
    keys: 'Mod-Shift-p',
    hidden: true,
    run: openPalette,
  });
  registerAction({
    id: 'sync.now',
    title: 'Sync now',
    keys: 'Mod-Shift-s',
    when: () => currentVault.info()?.mode === 'copy',
    run: syncNow,
  });
  registerAction({
    id: 'sync.pause',
    title: 'Pause or resume sync',
    when: () => currentVault.info()?.mode === 'copy',
    run: togglePaused,
  });
  if (first) showScreen(first);
}

// Before the program is asked for anything: failures that nobody caught reach the user, the
// keys work, and the sync events are heard from the first one on.
export function prepareShell(root: HTMLElement): void {
  followSyncEvents();
  const notices = noticeHost();
  if (!notices.isConnected) root.appendChild(notices);
  setErrorReporter((error, context) => showError(error, context));
  window.addEventListener('unhandledrejection', (e) => {
    e.preventDefault();
    showError(e.reason);
  });
  window.addEventListener('error', (e) => {
    // The engine's own notices arrive as errors: the log keeps them, the user is not shown them.
    if (isEngineWarning(e.error ?? e.message)) {
      e.preventDefault();
      console.warn(`engine: ${e.message}`);
      return;
    }
    showError(e.error ?? e.message);
  });
  document.addEventListener('keydown', onKey);
  // A press takes the toolkit's tooltip down: left up, it lies over the next button (the
  // rail's next icon) and takes the click meant for it.
  window.addEventListener('pointerdown', hideTooltip, { capture: true, passive: true });
  // Quitting works from the first screen on, the welcome included.
  registerAction({
    id: 'app.quit',
    title: 'Quit',
    name: 'Quit',
    keys: 'Mod-q',
    overDialogs: true,
    run: quit,
  });
}
