import type { VaultInfo } from '../commands.gen';

export interface VaultBadge {
  text: string;
  title: string;
}

export function vaultBadges(v: VaultInfo): VaultBadge[] {
  const out: VaultBadge[] = [];
  if (v.mode === 'copy')
    out.push({
      text: 'copy',
      title: 'A copy of this vault is kept on this device' + (v.localPath ? ': ' + v.localPath : ''),
    });
  else out.push({ text: 'server only', title: 'Read from and written to the server; nothing is kept on this device' });
  if (v.role === 'view') out.push({ text: 'view only', title: 'You can read this vault but not change it' });
  return out;
}

// The switcher's own item, after the vaults: no vault id is written so.
export const newVaultItem = 'new-vault';

export function vaultLabel(v: VaultInfo): string {
  return v.name || v.id;
}

// The vault to open: the one chosen before when it is still listed, else the first copy,
// else the first vault.
export function pickVault(vaults: VaultInfo[], previous: string | null): VaultInfo | null {
  return vaults.find((v) => v.id === previous) ?? vaults.find((v) => v.mode === 'copy') ?? vaults[0] ?? null;
}
