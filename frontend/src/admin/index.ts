// Server administration: for one of this device's servers, its settings, its vaults' jobs and
// runs and agent rules, its groups and a vault's grants, its tunnel peers, and this device's
// own tunnel to it. What the server refuses is shown in the server's own words.
import { invoke } from '../client';
import { h, replace } from '../dom';
import { describeError, registerScreen, screenLoading } from '../shell';
import type { ServerSummary } from '../commands.gen';
import { currentVault, vaults } from '../state';
import { panels } from './panels';
import { field } from './parts';
import {
  choiceOf,
  firstChoice,
  initialState,
  serverLabel,
  serverVaults,
  step,
  tabByKey,
  tabs,
  type AdminAction,
  type AdminChoice,
  type AdminPart,
  type AdminState,
  type Tab,
} from './state';
import './admin.css';
import { visibleName } from '../names';

const adminIcon = ['M12 3l8 3v6c0 4.5-3.4 8.2-8 9-4.6-.8-8-4.5-8-9V6z', 'M9 12l2 2 4-4'];

// What is chosen, kept between visits of the screen.
const screen: { kept: AdminChoice } = { kept: firstChoice };

function mount(el: HTMLElement): () => void {
  let alive = true;
  let s: AdminState = initialState(screen.kept);
  const serverSelect = h(
    'select',
    { class: 'input admin-server', 'aria-label': 'Server', disabled: true },
    h('option', { value: '' }, 'Reading the servers…'),
  );
  const vaultSelect = h('select', { class: 'input admin-vault', 'aria-label': 'Vault' });
  const tabList = h('div', { class: 'admin-tabs', role: 'tablist', 'aria-label': 'What to administer' });
  const panel = h('div', { class: 'admin-panel', role: 'tabpanel', tabindex: '0' });
  const top = h('div', { class: 'admin-top' }, field('Server', serverSelect), field('Vault', vaultSelect));
  el.append(
    h(
      'div',
      { class: 'admin-screen page-pad' },
      h('h1', { class: 'screen-title' }, 'Server administration'),
      top,
      tabList,
      panel,
    ),
  );

  const vaultsNow = (): { all: { id: string; server?: unknown }[]; open: string | null } => ({
    all: vaults.get(),
    open: currentVault.get(),
  });

  const paintServers = (): void => {
    replace(
      serverSelect,
      s.servers.length
        ? s.servers.map((x) => h('option', { value: x.url }, serverLabel(x)))
        : h('option', { value: '' }, 'No server'),
    );
    serverSelect.value = s.server;
    serverSelect.disabled = !s.servers.length;
  };

  const paintVaults = (): void => {
    const list = serverVaults(s, vaults.get());
    replace(
      vaultSelect,
      list.length
        ? list.map((v) => h('option', { value: v.id }, visibleName(v.name ?? v.id)))
        : h('option', { value: '' }, 'No vault on this server'),
    );
    vaultSelect.value = s.vault;
    vaultSelect.disabled = !list.length;
  };

  const paintTabs = (): void => {
    replace(
      tabList,
      tabs.map(([id, title]) =>
        h(
          'button',
          {
            type: 'button',
            role: 'tab',
            class: 'admin-tab',
            id: `admin-tab-${id}`,
            'aria-selected': id === s.tab ? 'true' : 'false',
            'aria-controls': 'admin-panel',
            tabindex: id === s.tab ? '0' : '-1',
            dataset: { tab: id },
            onClick: () => choose(id),
          },
          title,
        ),
      ),
    );
    panel.id = 'admin-panel';
    panel.setAttribute('aria-labelledby', `admin-tab-${s.tab}`);
  };

  const painters: Record<AdminPart, () => void> = {
    servers: paintServers,
    vaults: paintVaults,
    tabs: () => paintTabs(),
  };

  // Every change goes through here: the record, then one paint of what it names.
  const dispatch = (action: AdminAction): void => {
    const next = step(s, action);
    s = next.state;
    screen.kept = choiceOf(s);
    for (const part of next.paint) painters[part]();
  };

  const choose = (tab: Tab, focus = false): void => {
    dispatch({ type: 'tabChosen', tab });
    if (focus) tabList.querySelector<HTMLElement>(`[data-tab="${tab}"]`)?.focus();
    void show();
  };

  // The arrow keys move among the tabs, as in any tab list.
  tabList.addEventListener('keydown', (e) => {
    const to = tabByKey(s.tab, e.key);
    if (to === null) return;
    e.preventDefault();
    choose(to, true);
  });

  // The chosen tab's panel, drawn anew for the server and vault chosen.
  const show = async (): Promise<void> => {
    dispatch({ type: 'panelShown' });
    const ticket = s.shown;
    const body = h('div', { class: 'admin-body' });
    replace(panel, body);
    if (!s.server) {
      body.append(h('p', { class: 'muted' }, 'This device is not enrolled on a server.'));
      return;
    }
    const still = (): boolean => alive && ticket === s.shown;
    panel.setAttribute('aria-busy', 'true');
    try {
      await panels[s.tab](body, {
        server: s.server,
        vault: s.vault,
        rule: s.rule,
        keepRule: (rule) => dispatch({ type: 'ruleChosen', rule }),
        still,
      });
    } finally {
      if (still()) panel.removeAttribute('aria-busy');
    }
  };

  serverSelect.addEventListener('change', () => {
    dispatch({ type: 'serverChosen', server: serverSelect.value, ...vaultsNow() });
    void show();
  });
  vaultSelect.addEventListener('change', () => {
    dispatch({ type: 'vaultChosen', vault: vaultSelect.value });
    void show();
  });
  const stop = vaults.subscribe(() => {
    const before = s.vault;
    dispatch({ type: 'vaultsChanged', ...vaultsNow() });
    if (before !== s.vault) void show();
  });

  const load = async (): Promise<void> => {
    let servers: ServerSummary[];
    try {
      servers = await invoke('servers_list', {});
    } catch (e) {
      if (!alive) return;
      replace(panel, h('p', { class: 'error-text admin-error', role: 'alert' }, describeError(e).title));
      return;
    }
    if (!alive) return;
    dispatch({ type: 'serversArrived', servers, openVaultServer: currentVault.info()?.server, ...vaultsNow() });
    await show();
  };
  paintTabs();
  screenLoading(load());
  return () => {
    alive = false;
    stop();
  };
}

registerScreen({ id: 'admin', title: 'Server administration', icon: adminIcon, order: 88, mount });
