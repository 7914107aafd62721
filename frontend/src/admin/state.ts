// What the administration screen is about, as a record, and the changes made to it: the
// servers this device knows, the server and vault chosen, the tab shown, the rule set read,
// and which panel's answers are still wanted. The page draws it; nothing here calls the
// program or touches the page.

import type { ServerSummary } from '../commands.gen';

export type Tab = 'settings' | 'jobs' | 'rules' | 'access' | 'tunnel';
export const tabs: [Tab, string][] = [
  ['settings', 'Settings'],
  ['jobs', 'Jobs'],
  ['rules', 'Rules'],
  ['access', 'Groups and grants'],
  ['tunnel', 'Tunnel'],
];

// What is chosen, kept between visits of the screen.
export interface AdminChoice {
  server: string; // a server's url, or "" for none
  vault: string; // one of its vaults' ids, or ""
  tab: Tab;
  rule: string; // the rule set the rules tab reads
}

export interface AdminState extends AdminChoice {
  servers: ServerSummary[];
  // The ticket of the panel drawn last: the answers of an earlier one are not shown.
  shown: number;
}

export const firstChoice: AdminChoice = { server: '', vault: '', tab: 'settings', rule: 'system' };

export const initialState = (choice: AdminChoice): AdminState => ({ ...choice, servers: [], shown: 0 });

export const choiceOf = (s: AdminState): AdminChoice => ({
  server: s.server,
  vault: s.vault,
  tab: s.tab,
  rule: s.rule,
});

// servers_list's answer: the server chosen before stays, else the one of the vault open, else
// the first.
export function serversArrived(
  s: AdminState,
  servers: ServerSummary[],
  openVaultServer: string | undefined,
): AdminState {
  const server = servers.some((x) => x.url === s.server)
    ? s.server
    : (servers.find((x) => x.url === openVaultServer)?.url ?? servers[0]?.url ?? '');
  return { ...s, servers, server };
}

export const serverChosen = (s: AdminState, server: string): AdminState => ({ ...s, server });

// The vaults of the chosen server, among `all`.
export const serverVaults = <V extends { server?: unknown }>(s: AdminState, all: V[]): V[] =>
  all.filter((v) => v.server === s.server);

// The vault chosen stays while the server holds it; else the one open, else the first.
export function vaultFor(s: AdminState, held: { id: string }[], openVault: string | null): AdminState {
  if (held.some((v) => v.id === s.vault)) return s;
  const open = held.find((v) => v.id === openVault);
  return { ...s, vault: (open ?? held[0])?.id ?? '' };
}

export const vaultChosen = (s: AdminState, vault: string): AdminState => ({ ...s, vault });

export const tabChosen = (s: AdminState, tab: Tab): AdminState => ({ ...s, tab });

export const ruleChosen = (s: AdminState, rule: string): AdminState => ({ ...s, rule });

export const panelShown = (s: AdminState): AdminState => ({ ...s, shown: s.shown + 1 });

// The tab an arrow key, Home or End moves to from `tab`, round the ends; null for other keys.
export function tabByKey(tab: Tab, key: string): Tab | null {
  const at = tabs.findIndex(([id]) => id === tab);
  const to =
    key === 'ArrowRight'
      ? at + 1
      : key === 'ArrowLeft'
        ? at - 1
        : key === 'Home'
          ? 0
          : key === 'End'
            ? tabs.length - 1
            : null;
  return to === null ? null : tabs[(to + tabs.length) % tabs.length]![0];
}

export const serverLabel = (s: Pick<ServerSummary, 'name' | 'url'>): string =>
  s.name ? `${s.name} · ${s.url}` : s.url;

// One change of the screen and the parts it draws again ---------------------------------------

export type AdminPart = 'servers' | 'vaults' | 'tabs';

// The program's vaults and the one open, as the vault list's choice reads them.
interface VaultsNow {
  all: { id: string; server?: unknown }[];
  open: string | null;
}

export type AdminAction =
  | ({ type: 'serversArrived'; servers: ServerSummary[]; openVaultServer: string | undefined } & VaultsNow)
  | ({ type: 'serverChosen'; server: string } & VaultsNow)
  | ({ type: 'vaultsChanged' } & VaultsNow)
  | { type: 'vaultChosen'; vault: string }
  | { type: 'tabChosen'; tab: Tab }
  | { type: 'ruleChosen'; rule: string }
  | { type: 'panelShown' };

export interface AdminStep {
  state: AdminState;
  paint: readonly AdminPart[];
}

const withVault = (s: AdminState, now: VaultsNow): AdminState => vaultFor(s, serverVaults(s, now.all), now.open);

export function step(s: AdminState, a: AdminAction): AdminStep {
  switch (a.type) {
    case 'serversArrived':
      return {
        state: withVault(serversArrived(s, a.servers, a.openVaultServer), a),
        paint: ['servers', 'vaults', 'tabs'],
      };
    case 'serverChosen':
      return { state: withVault(serverChosen(s, a.server), a), paint: ['vaults'] };
    case 'vaultsChanged':
      return { state: withVault(s, a), paint: ['vaults'] };
    case 'vaultChosen':
      return { state: vaultChosen(s, a.vault), paint: [] };
    case 'tabChosen':
      return { state: tabChosen(s, a.tab), paint: ['tabs'] };
    case 'ruleChosen':
      return { state: ruleChosen(s, a.rule), paint: [] };
    case 'panelShown':
      return { state: panelShown(s), paint: [] };
  }
}
