// The window's frame: the rail of screens, the open screen, the status bar with the open
// vault's sync state, the command palette, dialogs and the messages that report failures.
import { CommandError, invoke, onEvent } from './client';
import { h, icon, replace, uid, type Child } from './dom';
import { explainKeyring, isEngineWarning, reportError, setErrorReporter } from './errors';
import { fuzzyMatch, rankNamed } from './fuzzy';
import { icons } from './icons';
import { keyLabel, matchesKey } from './keys';
import { observable } from './observable';
import { currentVault, updateSettings, vaults, type VaultInfo } from './state';

export interface ScreenDef {
  id: string;
  title: string;
  icon: string[]; // path data, see icons.ts
  keys?: string; // e.g. "Mod-1"
  order?: number; // place in the rail, lower first; registration order otherwise
  // Builds the screen into el; the answer takes it down again.
  mount(el: HTMLElement): () => void;
}

export interface ActionDef {
  id: string;
  title: string;
  keys?: string;
  // Available (in the palette and by its keys) only while this answers true.
  when?: () => boolean;
  // Left out of the palette: a second key for an action listed there.
  hidden?: boolean;
  // What the action is about (a screen's name, for its "Go to"): a query that starts it
  // ranks this action first in the palette.
  name?: string;
  run(): void | Promise<void>;
}

const screens: ScreenDef[] = [];
const actions = new Map<string, ActionDef>();
export const currentScreen = observable<string | null>(null);

let rail: HTMLElement | null = null;
let screenHost: HTMLElement | null = null;
let unmountScreen: (() => void) | null = null;
let toasts: HTMLElement | null = null;

export function registerScreen(def: ScreenDef): void {
  if (screens.some((s) => s.id === def.id)) throw new Error(`screen ${def.id} registered twice`);
  screens.push(def);
  screens.sort((a, b) => (a.order ?? 100) - (b.order ?? 100));
  registerAction({ id: `screen.${def.id}`, title: `Go to ${def.title}`, name: def.title, keys: def.keys, run: () => showScreen(def.id) });
  renderRail();
}

export function registerAction(def: ActionDef): () => void {
  actions.set(def.id, def);
  return () => {
    if (actions.get(def.id) === def) actions.delete(def.id);
  };
}

export function runAction(id: string): void {
  const action = actions.get(id);
  if (!action) return;
  Promise.resolve()
    .then(() => action.run())
    .catch((error) => reportError(error, action.title));
}

export function showScreen(id: string): void {
  const def = screens.find((s) => s.id === id);
  if (!def || !screenHost) return;
  if (currentScreen.get() === id) return;
  unmountScreen?.();
  unmountScreen = null;
  const el = h('section', { class: 'screen-body', 'aria-label': def.title, dataset: { screen: def.id } });
  replace(screenHost, el);
  currentScreen.set(id);
  renderRail();
  try {
    unmountScreen = def.mount(el);
  } catch (error) {
    reportError(error, `Opening ${def.title}`);
  }
}

function renderRail(): void {
  if (!rail) return;
  const active = currentScreen.get();
  replace(
    rail,
    screens.map((s) =>
      h(
        'button',
        {
          class: 'rail-button',
          type: 'button',
          title: s.keys ? `${s.title} (${keyLabel(s.keys)})` : s.title,
          'aria-label': s.title,
          'aria-current': s.id === active ? 'page' : undefined,
          dataset: { screen: s.id },
          onClick: () => showScreen(s.id),
        },
        icon(s.icon, 22),
      ),
    ),
  );
}

// Messages ---------------------------------------------------------------------------------

export function describeError(error: unknown): { title: string; detail: string } {
  if (error instanceof CommandError) {
    const explained = explainKeyring(error.message);
    return explained ? { title: explained, detail: error.command } : { title: error.message, detail: `${error.code} · ${error.command}` };
  }
  if (error instanceof Error) return { title: error.message, detail: error.name };
  return { title: String(error), detail: '' };
}

// Screens whose composer runs along their foot: a notice stands above it, not over Send.
const composers = '#screen :is(.chat-composer, .messages-composer)';
// The notices on screen by kind and text: the same one again refreshes the one shown.
const shownToasts = new Map<string, { item: HTMLElement; close(): void; timer?: ReturnType<typeof setTimeout> }>();
let placing: ReturnType<typeof setInterval> | undefined;

function placeToasts(): void {
  if (!toasts) return;
  let clear = 0;
  for (const el of document.querySelectorAll<HTMLElement>(composers)) {
    const r = el.getBoundingClientRect();
    if (r.height > 0 && r.top < window.innerHeight) clear = Math.max(clear, window.innerHeight - r.top);
  }
  const value = clear ? `${Math.ceil(clear)}px` : '';
  if (toasts.style.getPropertyValue('--toast-clear') !== value) toasts.style.setProperty('--toast-clear', value);
}

// How long an information notice stays, and how long it takes to fade.
const NOTICE_MS = 5000;
const NOTICE_FADE_MS = 400;

function toast(kind: 'error' | 'info', title: string, detail = ''): void {
  if (!toasts) return;
  const host = toasts;
  placeToasts();
  // The screen under the notices changes while they are up (another screen, a taller
  // composer): their place follows it for as long as any is shown.
  placing ??= setInterval(() => {
    placeToasts();
    if (!shownToasts.size) {
      clearInterval(placing);
      placing = undefined;
    }
  }, 300);
  // Notices fade by themselves; errors stay until dismissed (Escape closes the newest).
  const lasting = (close: () => void): ReturnType<typeof setTimeout> | undefined =>
    kind === 'info' ? setTimeout(() => fadeOut(close), NOTICE_MS) : undefined;
  const key = `${kind}\n${title}\n${detail}`;
  const shown = shownToasts.get(key);
  if (shown) {
    clearTimeout(shown.timer);
    shown.timer = lasting(shown.close);
    host.appendChild(shown.item); // the newest at the foot, as a new one would be
    shown.item.classList.remove('toast-leaving');
    shown.item.classList.remove('toast-again');
    void shown.item.offsetWidth; // so the animation runs again
    shown.item.classList.add('toast-again');
    return;
  }
  const fadeOut = (then: () => void): void => {
    const entry = shownToasts.get(key);
    if (!entry) return;
    entry.item.classList.add('toast-leaving');
    entry.timer = setTimeout(then, NOTICE_FADE_MS);
  };
  const close = (): void => {
    const entry = shownToasts.get(key);
    if (entry?.item === item) {
      clearTimeout(entry.timer);
      shownToasts.delete(key);
    }
    item.remove();
  };
  const item = h(
    'div',
    { class: `toast toast-${kind}`, role: kind === 'error' ? 'alert' : 'status' },
    h('div', { class: 'toast-text' }, h('strong', null, title), detail ? h('span', { class: 'toast-detail' }, detail) : null),
    h('button', { type: 'button', class: 'icon-button', 'aria-label': 'Dismiss', onClick: close }, icon(icons.close, 16)),
  );
  item.dataset.kind = kind;
  host.appendChild(item);
  shownToasts.set(key, { item, close, timer: lasting(close) });
}

// Escape outside a dialog closes the newest error notice; answers whether one was closed.
function dismissNewestError(): boolean {
  const items = toasts ? [...toasts.children] : [];
  const newest = items.reverse().find((el) => (el as HTMLElement).dataset.kind === 'error');
  const entry = [...shownToasts.values()].find((t) => t.item === newest);
  if (!entry) return false;
  entry.close();
  return true;
}

export function showError(error: unknown, context?: string): void {
  const { title, detail } = describeError(error);
  toast('error', context ? `${context}: ${title}` : title, detail);
}

export function notify(message: string): void {
  toast('info', message);
}

// Dialogs ----------------------------------------------------------------------------------

export interface DialogHandle<T> {
  body: HTMLElement;
  close(value: T): void;
}

// The focused field wholly in view in a dialog's scrolling body, above the buttons held at
// its foot: the engine's own scroll on focus stops at the body's edge, under those buttons.
function revealInBody(body: HTMLElement, target: HTMLElement): void {
  requestAnimationFrame(() => {
    if (!target.isConnected || target.closest('.dialog-actions')) return;
    const box = body.getBoundingClientRect();
    const r = target.getBoundingClientRect();
    let bottom = box.bottom;
    for (const actions of body.querySelectorAll<HTMLElement>('.dialog-actions')) {
      const a = actions.getBoundingClientRect();
      if (a.height > 0 && a.top < bottom && a.bottom >= box.bottom - 8) bottom = a.top;
    }
    const room = 6; // the focus ring
    if (r.bottom + room > bottom) body.scrollTop += Math.min(r.bottom + room - bottom, r.top - room - box.top);
    else if (r.top - room < box.top) body.scrollTop -= box.top - (r.top - room);
  });
}

// A modal dialog; the promise settles with the value given to close(), or `dismissed` when
// the user presses Escape.
export function openDialog<T>(
  title: string,
  build: (d: DialogHandle<T>) => void,
  dismissed: T,
  options: { wide?: boolean } = {},
): Promise<T> {
  return new Promise<T>((resolve) => {
    const titleId = uid('dialog-title');
    const body = h('div', { class: 'dialog-body' });
    const dialog = h(
      'dialog',
      { class: options.wide ? 'dialog dialog-wide' : 'dialog', 'aria-labelledby': titleId },
      h('h2', { id: titleId, class: 'dialog-title' }, title),
      body,
    );
    let done = false;
    const close = (value: T): void => {
      if (done) return;
      done = true;
      dialog.close();
      dialog.remove();
      resolve(value);
    };
    dialog.addEventListener('cancel', (e) => {
      e.preventDefault();
      close(dismissed);
    });
    build({ body, close });
    body.addEventListener('focusin', (e) => revealInBody(body, e.target as HTMLElement));
    document.body.appendChild(dialog);
    dialog.showModal();
    const first = body.querySelector<HTMLElement>('[autofocus], input, textarea, select, button');
    first?.focus();
  });
}

export interface ConfirmOptions {
  title: string;
  message: Child;
  confirm: string; // the button's text: what it does ("Delete", "Reset identity")
  danger?: boolean;
}

export function confirmDialog(o: ConfirmOptions): Promise<boolean> {
  return openDialog<boolean>(
    o.title,
    ({ body, close }) => {
      body.append(
        h('div', { class: 'dialog-message' }, o.message),
        h(
          'div',
          { class: 'dialog-actions' },
          h('button', { type: 'button', class: 'button', onClick: () => close(false) }, 'Cancel'),
          h(
            'button',
            { type: 'button', class: o.danger ? 'button danger' : 'button primary', onClick: () => close(true) },
            o.confirm,
          ),
        ),
      );
    },
    false,
  );
}

export function promptDialog(o: { title: string; label: string; value?: string; confirm: string }): Promise<string | null> {
  return openDialog<string | null>(
    o.title,
    ({ body, close }) => {
      const id = uid('prompt');
      const input = h('input', { id, class: 'input', type: 'text', value: o.value ?? '', autofocus: true });
      const form = h(
        'form',
        {
          onSubmit: (e: Event) => {
            e.preventDefault();
            close(input.value);
          },
        },
        h('label', { for: id, class: 'label' }, o.label),
        input,
        h(
          'div',
          { class: 'dialog-actions' },
          h('button', { type: 'button', class: 'button', onClick: () => close(null) }, 'Cancel'),
          h('button', { type: 'submit', class: 'button primary' }, o.confirm),
        ),
      );
      body.append(form);
    },
    null,
  );
}

// The command palette ----------------------------------------------------------------------

export interface PickerItem {
  id: string;
  title: string;
  hint?: string;
  // Set on the item pickDialog offers when nothing matches and the caller may create one.
  create?: boolean;
}

export interface PickerOptions {
  // Offered as "Create “query”" when no item matches: the chosen item then has `create` set
  // and the query as its title.
  create?: boolean;
}

// The title with the query's characters marked, as the ranking matched them.
function markedTitle(title: string, query: string): Child[] {
  const positions = new Set(fuzzyMatch(query, title)?.positions ?? []);
  if (!positions.size) return [title];
  const out: Child[] = [];
  let run = '';
  let marked = false;
  for (let i = 0; i < title.length; i++) {
    const m = positions.has(i);
    if (m !== marked && run) {
      out.push(marked ? h('mark', { class: 'picker-mark' }, run) : run);
      run = '';
    }
    marked = m;
    run += title[i];
  }
  if (run) out.push(marked ? h('mark', { class: 'picker-mark' }, run) : run);
  return out;
}

// A searchable list in a dialog (the palette, the quick switcher): answers the chosen item.
// `items` is called with each query; it may answer a promise (results from a worker).
export function pickDialog(
  title: string,
  placeholder: string,
  items: (query: string) => PickerItem[] | Promise<PickerItem[]>,
  options: PickerOptions = {},
): Promise<PickerItem | null> {
  return openDialog<PickerItem | null>(
    title,
    ({ body, close }) => {
      const listId = uid('picker-list');
      const input = h('input', {
        class: 'input picker-input',
        type: 'text',
        placeholder,
        role: 'combobox',
        'aria-expanded': 'true',
        'aria-controls': listId,
        'aria-autocomplete': 'list',
        'aria-label': placeholder,
        autofocus: true,
      });
      const list = h('ul', { id: listId, class: 'picker-list', role: 'listbox', 'aria-label': title });
      let shown: PickerItem[] = [];
      let selected = 0;
      let asked = 0;
      let query = '';
      const paint = (): void => {
        replace(
          list,
          shown.length === 0
            ? h('li', { class: 'picker-empty', role: 'presentation' }, 'Nothing matches')
            : shown.map((item, i) =>
                h(
                  'li',
                  {
                    id: `${listId}-${i}`,
                    class: 'picker-item',
                    role: 'option',
                    'aria-selected': i === selected ? 'true' : 'false',
                    onMousedown: (e: Event) => {
                      e.preventDefault();
                      close(item);
                    },
                  },
                  h('span', { class: 'picker-title' }, item.create ? `Create “${item.title}”` : markedTitle(item.title, query)),
                  item.hint ? h('span', { class: 'picker-hint' }, item.hint) : null,
                ),
              ),
        );
        if (shown.length) input.setAttribute('aria-activedescendant', `${listId}-${selected}`);
        else input.removeAttribute('aria-activedescendant');
        list.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: 'nearest' });
      };
      const update = async (): Promise<void> => {
        const ticket = ++asked;
        const typed = input.value;
        const found = await items(typed);
        if (ticket !== asked) return; // a later query has answered or will
        query = typed;
        const wanted = typed.trim();
        shown = !found.length && options.create && wanted ? [{ id: '', title: wanted, create: true }] : found;
        selected = 0;
        paint();
      };
      input.addEventListener('input', () => void update().catch((e) => reportError(e)));
      input.addEventListener('keydown', (e) => {
        if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
          e.preventDefault();
          if (!shown.length) return;
          selected = (selected + (e.key === 'ArrowDown' ? 1 : shown.length - 1)) % shown.length;
          paint();
        } else if (e.key === 'Enter') {
          e.preventDefault();
          if (shown[selected]) close(shown[selected]!);
        }
      });
      body.append(input, list);
      void update().catch((e) => reportError(e));
    },
    null,
  );
}

export async function openPalette(): Promise<void> {
  const available = (): ActionDef[] => [...actions.values()].filter((a) => !a.hidden && (!a.when || a.when()));
  const chosen = await pickDialog('Commands', 'Type a command', (query) =>
    rankNamed(query, available(), (a) => a.title, (a) => a.name).map((a) => ({
      id: a.id,
      title: a.title,
      hint: a.keys ? keyLabel(a.keys) : undefined,
    })),
  );
  if (chosen) runAction(chosen.id);
}

function onKey(event: KeyboardEvent): void {
  if (event.defaultPrevented) return;
  // A modal dialog keeps its keys to itself.
  if (document.querySelector('dialog[open]')) return;
  if (event.key === 'Escape' && !event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey && dismissNewestError()) {
    event.preventDefault();
    return;
  }
  for (const action of actions.values()) {
    if (action.keys && matchesKey(event, action.keys) && (!action.when || action.when())) {
      event.preventDefault();
      runAction(action.id);
      return;
    }
  }
}

// The status bar ---------------------------------------------------------------------------

export interface SyncStatus {
  state: 'synced' | 'syncing' | 'offline' | 'conflict' | string;
  conflicts: number;
  pending: number;
  lastOk?: string;
  readOnly?: boolean;
  folderMissing?: boolean;
  deletesHeld?: { count: number; paths: string[] };
  incomingDeletesHeld?: { count: number; paths: string[] };
  [key: string]: unknown;
}

// The open vault's sync state, kept current from the sync events.
export const syncStatus = observable<SyncStatus | null>(null);
// The copies this window paused: no command tells whether a copy is paused.
const pausedKey = 'pausedVaults';
const paused = observable<string[]>([]);

export function syncStateText(status: SyncStatus | null, vault: VaultInfo | undefined): string {
  return syncStateParts(status, vault)
    .map((p) => p.text)
    .join(' · ');
}

// The status bar's sync state in its parts; a part with an action opens what it names.
export function syncStateParts(status: SyncStatus | null, vault: VaultInfo | undefined): { text: string; action?: string }[] {
  if (!vault) return [{ text: 'No vault open' }];
  if (vault.mode !== 'copy') return [{ text: 'On the server only' }];
  if (!status) return [{ text: 'Checking…' }];
  if (paused.get().includes(vault.id)) return [{ text: 'Paused' }];
  const extra: { text: string; action?: string }[] = [];
  if (status.pending > 0) extra.push({ text: `${status.pending} to send` });
  if (status.conflicts > 0) {
    extra.push({ text: `${status.conflicts} conflict${status.conflicts === 1 ? '' : 's'}`, action: 'notes.conflicts' });
  }
  const held = (status.deletesHeld?.count ?? 0) + (status.incomingDeletesHeld?.count ?? 0);
  if (held > 0) extra.push({ text: `${held} delete${held === 1 ? '' : 's'} held` });
  const base =
    status.state === 'synced'
      ? 'Synced'
      : status.state === 'syncing'
        ? 'Syncing…'
        : status.state === 'conflict'
          ? 'Needs attention'
          : status.folderMissing
            ? 'Folder missing'
            : 'Offline';
  return [{ text: base }, ...extra];
}

async function refreshSync(): Promise<void> {
  const vault = currentVault.info();
  if (!vault || vault.mode !== 'copy') {
    syncStatus.set(null);
    return;
  }
  const status = await invoke<SyncStatus>('sync_status', { vault: vault.id });
  if (currentVault.get() === vault.id) syncStatus.set(status);
}

export async function syncNow(): Promise<void> {
  const vault = currentVault.info();
  if (!vault || vault.mode !== 'copy') return;
  syncStatus.set(await invoke<SyncStatus>('sync_now', { vault: vault.id }));
}

export async function setPaused(pause: boolean): Promise<void> {
  const vault = currentVault.info();
  if (!vault || vault.mode !== 'copy') return;
  const status = await invoke<SyncStatus>('sync_pause', { vault: vault.id, paused: pause });
  const list = paused.get().filter((id) => id !== vault.id);
  if (pause) list.push(vault.id);
  paused.set(list);
  syncStatus.set(status);
  await updateSettings({ [pausedKey]: list });
}

function buildStatusBar(bar: HTMLElement): void {
  const name = h('span', { class: 'status-vault' });
  const state = h('span', { class: 'status-sync', 'aria-live': 'polite' });
  const syncButton = h(
    'button',
    { type: 'button', class: 'status-button', title: 'Sync now', onClick: () => runAction('sync.now') },
    icon(icons.sync, 16),
    h('span', null, 'Sync now'),
  );
  const pauseLabel = h('span', null, 'Pause');
  const pauseIcon = h('span', { class: 'status-icon' }, icon(icons.pause, 16));
  const pauseButton = h(
    'button',
    { type: 'button', class: 'status-button', onClick: () => runAction('sync.pause') },
    pauseIcon,
    pauseLabel,
  );
  bar.append(name, state, h('span', { class: 'status-spacer' }), syncButton, pauseButton);
  const paint = (): void => {
    const vault = currentVault.info();
    name.textContent = vault ? String(vault.name ?? vault.id) : '';
    replace(
      state,
      syncStateParts(syncStatus.get(), vault).map((part, i) => [
        i ? ' · ' : null,
        part.action
          ? h('button', { type: 'button', class: 'status-link', dataset: { action: part.action }, onClick: () => runAction(part.action!) }, part.text)
          : part.text,
      ]),
    );
    state.dataset.state = syncStatus.get()?.state ?? 'none';
    const copy = vault?.mode === 'copy';
    syncButton.disabled = !copy || paused.get().includes(vault!.id);
    pauseButton.disabled = !copy;
    const isPaused = copy && paused.get().includes(vault!.id);
    pauseLabel.textContent = isPaused ? 'Resume' : 'Pause';
    replace(pauseIcon, icon(isPaused ? icons.play : icons.pause, 16));
    pauseButton.setAttribute('aria-pressed', isPaused ? 'true' : 'false');
  };
  syncStatus.subscribe(paint);
  paused.subscribe(paint);
  vaults.subscribe(paint);
  currentVault.subscribe(() => {
    syncStatus.set(null);
    paint();
    void refreshSync().catch((e) => showError(e, 'Sync status'));
  });
  paint();
}

// Start ------------------------------------------------------------------------------------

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
  if (options.paused) paused.set(options.paused);
  settle(root);
  rail = h('nav', { class: 'rail', 'aria-label': 'Screens' });
  screenHost = h('main', { class: 'screen', id: 'screen' });
  const bar = h('footer', { class: 'statusbar', 'aria-label': 'Sync' });
  toasts = toasts ?? h('div', { class: 'toasts', 'aria-live': 'assertive' });
  replace(root, h('div', { class: 'app' }, rail, screenHost, bar), toasts);
  buildStatusBar(bar);
  renderRail();

  registerAction({ id: 'palette.open', title: 'Show all commands', keys: 'Mod-k', run: openPalette });
  registerAction({ id: 'palette.open.alt', title: 'Show all commands', keys: 'Mod-Shift-p', hidden: true, run: openPalette });
  registerAction({ id: 'app.quit', title: 'Quit', name: 'Quit', keys: 'Mod-q', run: () => invoke('app_quit') });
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
    run: () => setPaused(!paused.get().includes(currentVault.get() ?? '')),
  });
  const first = options.firstScreen && screens.some((s) => s.id === options.firstScreen) ? options.firstScreen : screens[0]?.id;
  if (first) showScreen(first);
}

// Before the program is asked for anything: failures that nobody caught reach the user, the
// keys work, and the sync events are heard from the first one on.
export function prepareShell(root: HTMLElement): void {
  onEvent('sync', (event: { vault?: string; status?: SyncStatus }) => {
    if (event.vault && event.vault === currentVault.get() && event.status) syncStatus.set(event.status);
  });
  toasts = toasts ?? h('div', { class: 'toasts', 'aria-live': 'assertive' });
  if (!toasts.isConnected) root.appendChild(toasts);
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
}
