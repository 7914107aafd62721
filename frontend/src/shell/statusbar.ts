// The status bar: the open vault's name and sync state, with sync now and pause, and the search
// indexes being built. The state is kept current from the sync and index events.
import { invoke, onEvent } from '../client';
import type { SyncStatus } from '../commands.gen';
import { h, icon, replace } from '../dom';
import { icons } from '../icons';
import { basename } from '../links';
import { visibleName } from '../names';
import { observable } from '../observable';
import { currentVault, updateSettings, vaults, type VaultInfo } from '../state';
import { showError } from './notices';
import { openDialog } from './dialogs';
import { registerAction, runAction } from './palette';

export type { SyncStatus };

// The open vault's sync state, kept current from the sync events.
export const syncStatus = observable<SyncStatus | null>(null);
// The copies this window paused: no command tells whether a copy is paused.
const pausedKey = 'pausedVaults';
const paused = observable<string[]>([]);

// The copies paused when the window last ran, from the settings.
export function restorePaused(list: string[]): void {
  paused.set(list);
}

// How far the search index of a vault has come, while a large catch-up builds it: journal
// changes taken in of those waiting when it began.
export interface IndexProgress {
  done: number;
  of: number;
}
// The vaults whose search index is being built, by id; a vault leaves at the catch-up's end.
export const indexing = observable<ReadonlyMap<string, IndexProgress>>(new Map());

// The events of one catch-up as the program sends them.
interface IndexEvent {
  vault?: string;
  indexing?: boolean;
  done?: number;
  of?: number;
}

// The sync events keep the open vault's state current, from the first one on; the index
// events which vaults are being indexed (a page that starts while one runs hears of it at
// its next batch).
export function followSyncEvents(): void {
  onEvent('sync', (event: { vault?: string; status?: SyncStatus }) => {
    if (event.vault && event.vault === currentVault.get() && event.status) syncStatus.set(event.status);
  });
  onEvent('index', (event: IndexEvent) => indexing.set(indexEventApplied(indexing.get(), event)));
}

export function indexEventApplied(
  known: ReadonlyMap<string, IndexProgress>,
  event: IndexEvent,
): ReadonlyMap<string, IndexProgress> {
  if (typeof event.vault !== 'string') return known;
  const next = new Map(known);
  if (event.indexing === true) {
    const count = (n: unknown) => (typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : 0);
    next.set(event.vault, { done: count(event.done), of: count(event.of) });
  } else {
    next.delete(event.vault);
  }
  return next;
}

// What the bar says of the indexes being built: the text, and the count beside it (shown, not
// read out at every batch); none when no index is being built.
export function indexingParts(
  known: ReadonlyMap<string, IndexProgress>,
  list: VaultInfo[],
): { text: string; count: string } | null {
  if (known.size === 0) return null;
  let done = 0;
  let of = 0;
  for (const p of known.values()) {
    done += Math.min(p.done, p.of);
    of += p.of;
  }
  const count = of > 0 ? `${done.toLocaleString()} of ${of.toLocaleString()}` : '';
  if (known.size > 1) return { text: `Indexing ${known.size} vaults…`, count };
  const [id] = known.keys();
  const vault = list.find((v) => v.id === id);
  const text = vault ? `Indexing “${visibleName(String(vault.name ?? vault.id))}”…` : 'Indexing a vault…';
  return { text, count };
}

export function syncStateText(status: SyncStatus | null, vault: VaultInfo | undefined): string {
  return syncStateParts(status, vault)
    .map((p) => p.text)
    .join(' · ');
}

// The status bar's sync state in its parts; a part with an action opens what it names.
export function syncStateParts(
  status: SyncStatus | null,
  vault: VaultInfo | undefined,
): { text: string; action?: string }[] {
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
  const renamed = status.renameConflicts ?? [];
  if (renamed.length === 1) {
    const [one] = renamed;
    extra.push({ text: `“${shownName(one!.name)}” is “${shownName(one!.path)}” now: another device renamed it first` });
  } else if (renamed.length > 1) {
    extra.push({ text: `${renamed.length} pages keep the names another device gave them first` });
  }
  // Files the copy does not hold or does not send: never said to be synced over.
  const skipped = status.skipped?.count ?? 0;
  const skippedPart = skipped > 0 ? [{ text: skippedText(skipped), action: 'sync.skipped' }] : [];
  if (status.state === 'synced' && skipped > 0) return [...skippedPart, ...extra];
  const base =
    status.state === 'synced'
      ? 'Synced'
      : status.state === 'held'
        ? heldText(status.changesHeld?.count ?? 0)
        : status.state === 'syncing'
          ? 'Syncing…'
          : status.state === 'conflict'
            ? 'Needs attention'
            : status.folderMissing
              ? 'Folder missing'
              : 'Offline';
  return [{ text: base }, ...extra, ...skippedPart];
}

function skippedText(count: number): string {
  return count === 1 ? '1 file not synced here' : `${count} files not synced here`;
}

// The files that do not sync, each with why, as the open copy's status names them.
export function showSkipped(): Promise<void> {
  const list = syncStatus.get()?.skipped;
  if (!list || list.count === 0) return Promise.resolve();
  return openDialog<void>(
    skippedText(list.count),
    ({ body, close }) => {
      const more = list.count - list.paths.length;
      body.append(
        h(
          'ul',
          { class: 'skipped-list' },
          list.paths.map((p) =>
            h(
              'li',
              { class: 'skipped-path', dataset: { path: p.path } },
              h('span', { class: 'skipped-name' }, p.path),
              ': ',
              h('span', { class: 'skipped-reason' }, p.reason),
            ),
          ),
        ),
        ...(more > 0 ? [h('p', { class: 'dialog-message' }, `and ${more} more`)] : []),
        h(
          'div',
          { class: 'dialog-actions' },
          h('button', { type: 'button', class: 'button primary', onClick: () => close() }, 'Close'),
        ),
      );
    },
    undefined,
    { wide: true },
  );
}

// A page's name as the notes show it: its file name without the folder and ".md".
function shownName(path: string): string {
  return visibleName(basename(path).replace(/\.md$/i, ''));
}

// A view-only member's own edits and new files never leave this device: said as such, not
// as synced.
function heldText(count: number): string {
  return count === 1
    ? '1 change stays on this device: you can only read this vault'
    : `${count} changes stay on this device: you can only read this vault`;
}

async function refreshSync(): Promise<void> {
  const vault = currentVault.info();
  if (!vault || vault.mode !== 'copy') {
    syncStatus.set(null);
    return;
  }
  const status = await invoke('sync_status', { vault: vault.id });
  if (currentVault.get() === vault.id) syncStatus.set(status);
}

export async function syncNow(): Promise<void> {
  const vault = currentVault.info();
  if (!vault || vault.mode !== 'copy') return;
  syncStatus.set(await invoke('sync_now', { vault: vault.id }));
}

export async function setPaused(pause: boolean): Promise<void> {
  const vault = currentVault.info();
  if (!vault || vault.mode !== 'copy') return;
  const status = await invoke('sync_pause', { vault: vault.id, paused: pause });
  const list = paused.get().filter((id) => id !== vault.id);
  if (pause) list.push(vault.id);
  paused.set(list);
  syncStatus.set(status);
  await updateSettings({ [pausedKey]: list });
}

export function togglePaused(): Promise<void> {
  return setPaused(!paused.get().includes(currentVault.get() ?? ''));
}

export function buildStatusBar(bar: HTMLElement): void {
  registerAction({
    id: 'sync.skipped',
    title: 'Show the files that do not sync',
    when: () => (syncStatus.get()?.skipped?.count ?? 0) > 0,
    run: showSkipped,
  });
  const name = h('span', { class: 'status-vault' });
  const state = h('span', { class: 'status-sync', 'aria-live': 'polite' });
  const indexText = h('span', { class: 'status-index-text' });
  const indexCount = h('span', { class: 'status-index-count', 'aria-hidden': 'true' });
  // The live region stays in place (one that appears is not always read out) and is empty
  // while no index is being built.
  const indexState = h('span', { class: 'status-index', role: 'status' });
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
  bar.append(name, state, indexState, h('span', { class: 'status-spacer' }), syncButton, pauseButton);
  // Each sync event paints, and the engine drops a click whose press landed on a node that
  // was replaced before the release: only what changed is written, so a click on Pause or a
  // status link as an event comes in still counts.
  let shownParts = '';
  let shownPaused: boolean | null = null;
  const paint = (): void => {
    const vault = currentVault.info();
    const vaultName = vault ? visibleName(String(vault.name ?? vault.id)) : '';
    if (name.textContent !== vaultName) name.textContent = vaultName;
    const index = indexingParts(indexing.get(), vaults.get());
    if (!index) {
      if (indexState.firstChild) indexState.replaceChildren();
    } else {
      if (!indexState.firstChild) indexState.append(indexText, indexCount);
      if (indexText.textContent !== index.text) indexText.textContent = index.text;
      if (indexCount.textContent !== index.count) indexCount.textContent = index.count;
    }
    const parts = syncStateParts(syncStatus.get(), vault);
    const partsKey = JSON.stringify(parts);
    if (partsKey !== shownParts) {
      shownParts = partsKey;
      replace(
        state,
        parts.map((part, i) => [
          i ? ' · ' : null,
          part.action
            ? h(
                'button',
                {
                  type: 'button',
                  class: 'status-link',
                  dataset: { action: part.action },
                  onClick: () => runAction(part.action!),
                },
                part.text,
              )
            : part.text,
        ]),
      );
    }
    state.dataset.state = syncStatus.get()?.state ?? 'none';
    const copy = vault?.mode === 'copy';
    const isPaused = copy && paused.get().includes(vault!.id);
    syncButton.disabled = !copy || isPaused;
    pauseButton.disabled = !copy;
    if (isPaused !== shownPaused) {
      shownPaused = isPaused;
      pauseLabel.textContent = isPaused ? 'Resume' : 'Pause';
      replace(pauseIcon, icon(isPaused ? icons.play : icons.pause, 16));
      pauseButton.setAttribute('aria-pressed', isPaused ? 'true' : 'false');
    }
  };
  syncStatus.subscribe(paint);
  indexing.subscribe(paint);
  paused.subscribe(paint);
  vaults.subscribe(paint);
  currentVault.subscribe(() => {
    syncStatus.set(null);
    paint();
    void refreshSync().catch((e) => showError(e, 'Sync status'));
  });
  paint();
}
