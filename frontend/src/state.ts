// What several screens share: the open vault, the list of vaults and the settings the front
// end keeps in the program's settings file.
import { invoke } from './client';
import type { Preferences, VaultInfo } from './commands.gen';
import { observable, type Observable } from './observable';

export type { Observable } from './observable';

// A vault as vaults_list gives it; several screens take the type from here.
export type { VaultInfo };

// The settings view (prefs_get): the five keys the front end owns and every key it keeps
// there. layout is the notes screen's panes: "three-pane" (tree, editor, side panel),
// "two-pane" (tree and editor) or "one-pane" (the editor alone).
export type Settings = Preferences;

export const defaultSettings: Settings = {
  onboarded: false,
  theme: 'dark',
  fontSize: 16,
  layout: 'three-pane',
  language: 'en',
};

// The kept key under which the last open vault is remembered.
const lastVaultKey = 'lastVault';

export const settings: Observable<Settings> = observable<Settings>({ ...defaultSettings });
export const vaults: Observable<VaultInfo[]> = observable<VaultInfo[]>([]);

function normalise(view: Partial<Settings>): Settings {
  return {
    ...defaultSettings,
    ...view,
    theme: view.theme || defaultSettings.theme,
    layout: view.layout || defaultSettings.layout,
  };
}

export async function loadSettings(): Promise<Settings> {
  const view = await invoke('prefs_get', {});
  settings.set(normalise(view));
  return settings.get();
}

// Merges changes into the settings; the program answers the whole view.
export async function updateSettings(changes: Partial<Settings>): Promise<Settings> {
  const view = await invoke('prefs_put', { prefs: changes });
  settings.set(normalise(view));
  return settings.get();
}

export async function loadVaults(): Promise<VaultInfo[]> {
  const list = await invoke('vaults_list', {});
  vaults.set(list);
  const current = currentVault.get();
  if (current && !list.some((v) => v.id === current)) currentVault.set(null);
  return list;
}

const vaultId = observable<string | null>(null);

export const currentVault = {
  get: (): string | null => vaultId.get(),
  // Opens another vault (null: none); remembered for the next start.
  set(id: string | null): void {
    if (id === vaultId.get()) return;
    vaultId.set(id);
    if (id) void updateSettings({ [lastVaultKey]: id }).catch(() => undefined);
  },
  subscribe: (fn: (id: string | null) => void): (() => void) => vaultId.subscribe(fn),
  // The record of the open vault, if the list has it.
  info(): VaultInfo | undefined {
    const id = vaultId.get();
    return vaults.get().find((v) => v.id === id);
  },
};

// The vault to open at start: the last one if it is still there, else the first copy.
export function initialVault(list: VaultInfo[], view: Settings): string | null {
  const last = typeof view[lastVaultKey] === 'string' ? (view[lastVaultKey] as string) : null;
  if (last && list.some((v) => v.id === last)) return last;
  return (list.find((v) => v.mode === 'copy') ?? list[0])?.id ?? null;
}
