// Server administration: for one of this device's servers, its settings, its vaults' jobs and
// runs and agent rules, its groups and a vault's grants, its tunnel peers, and this device's
// own tunnel to it. What the server refuses is shown in the server's own words.
import { invoke } from '../client';
import { h, replace, uid, type Child } from '../dom';
import { confirmDialog, describeError, notify, registerScreen, screenLoading } from '../shell';
import { currentVault, vaults } from '../state';
import { fieldsOf, parseSettings, ruleSets, runIdOf, settingsText, tableOf, type Table } from './model';
import './admin.css';

interface Server {
  url: string;
  name?: string;
  username?: string;
  status?: string;
}

const adminIcon = ['M12 3l8 3v6c0 4.5-3.4 8.2-8 9-4.6-.8-8-4.5-8-9V6z', 'M9 12l2 2 4-4'];

type Tab = 'settings' | 'jobs' | 'rules' | 'access' | 'tunnel';
const tabs: [Tab, string][] = [
  ['settings', 'Settings'],
  ['jobs', 'Jobs'],
  ['rules', 'Rules'],
  ['access', 'Groups and grants'],
  ['tunnel', 'Tunnel'],
];

// Kept between visits of the screen.
const view: { server: string; vault: string; tab: Tab; rule: string } = { server: '', vault: '', tab: 'settings', rule: 'system' };

function table(t: Table, label: string, empty: string, actions?: (row: number) => Child): HTMLElement {
  if (!t.rows.length) return h('p', { class: 'muted admin-empty' }, empty);
  return h(
    'table',
    { class: 'admin-table', 'aria-label': label },
    h('thead', null, h('tr', null, t.columns.map((c) => h('th', { scope: 'col' }, c)), actions ? h('th', { scope: 'col', 'aria-label': 'Actions' }) : null)),
    h('tbody', null, t.rows.map((r, i) => h('tr', null, r.map((c) => h('td', null, c)), actions ? h('td', { class: 'admin-actions' }, actions(i)) : null))),
  );
}

function fields(list: [string, string][]): HTMLElement {
  return h('dl', { class: 'admin-fields' }, list.flatMap(([k, v]) => [h('dt', null, k), h('dd', null, v)]));
}

// A panel's failure line: the server's (or the program's) own message.
function errorLine(): { el: HTMLElement; show(e: unknown): void; clear(): void } {
  const el = h('p', { class: 'error-text admin-error', role: 'alert' });
  return { el, show: (e) => (el.textContent = describeError(e).title), clear: () => (el.textContent = '') };
}

type ErrorLine = ReturnType<typeof errorLine>;

// A form's or a button's command: the button held while it runs, a refusal shown in the
// server's words. `work` may show a refusal of its own and return.
function sending(button: HTMLButtonElement, error: ErrorLine, still: () => boolean, work: () => Promise<void>): (e?: Event) => Promise<void> {
  return async (e) => {
    e?.preventDefault();
    error.clear();
    button.disabled = true;
    try {
      await work();
    } catch (x) {
      if (still()) error.show(x);
    } finally {
      button.disabled = false;
    }
  };
}

function field(label: string, control: HTMLElement): HTMLElement {
  control.id ||= uid('admin');
  return h('label', { class: 'admin-field', for: control.id }, h('span', { class: 'admin-field-label' }, label), control);
}

function mount(el: HTMLElement): () => void {
  let alive = true;
  let servers: Server[] = [];
  const serverSelect = h('select', { class: 'input admin-server', 'aria-label': 'Server', disabled: true }, h('option', { value: '' }, 'Reading the servers…'));
  const vaultSelect = h('select', { class: 'input admin-vault', 'aria-label': 'Vault' });
  const tabList = h('div', { class: 'admin-tabs', role: 'tablist', 'aria-label': 'What to administer' });
  const panel = h('div', { class: 'admin-panel', role: 'tabpanel', tabindex: '0' });
  const top = h('div', { class: 'admin-top' }, field('Server', serverSelect), field('Vault', vaultSelect));
  el.append(h('div', { class: 'admin-screen page-pad' }, h('h1', { class: 'screen-title' }, 'Server administration'), top, tabList, panel));

  const serverVaults = () => vaults.get().filter((v) => v.server === view.server);

  const paintVaults = (): void => {
    const list = serverVaults();
    if (!list.some((v) => v.id === view.vault)) {
      const open = list.find((v) => v.id === currentVault.get());
      view.vault = (open ?? list[0])?.id ?? '';
    }
    replace(vaultSelect, list.length ? list.map((v) => h('option', { value: v.id }, String(v.name ?? v.id))) : h('option', { value: '' }, 'No vault on this server'));
    vaultSelect.value = view.vault;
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
            'aria-selected': id === view.tab ? 'true' : 'false',
            'aria-controls': 'admin-panel',
            tabindex: id === view.tab ? '0' : '-1',
            dataset: { tab: id },
            onClick: () => choose(id),
          },
          title,
        ),
      ),
    );
    panel.id = 'admin-panel';
    panel.setAttribute('aria-labelledby', `admin-tab-${view.tab}`);
  };

  const choose = (tab: Tab, focus = false): void => {
    view.tab = tab;
    paintTabs();
    if (focus) tabList.querySelector<HTMLElement>(`[data-tab="${tab}"]`)?.focus();
    void show();
  };

  // The arrow keys move among the tabs, as in any tab list.
  tabList.addEventListener('keydown', (e) => {
    const at = tabs.findIndex(([id]) => id === view.tab);
    const to = e.key === 'ArrowRight' ? at + 1 : e.key === 'ArrowLeft' ? at - 1 : e.key === 'Home' ? 0 : e.key === 'End' ? tabs.length - 1 : null;
    if (to === null) return;
    e.preventDefault();
    choose(tabs[(to + tabs.length) % tabs.length]![0], true);
  });

  let shown = 0;
  const show = async (): Promise<void> => {
    const ticket = ++shown;
    const body = h('div', { class: 'admin-body' });
    replace(panel, body);
    if (!view.server) {
      body.append(h('p', { class: 'muted' }, 'This device is not enrolled on a server.'));
      return;
    }
    const still = (): boolean => alive && ticket === shown;
    const build = { settings: settingsPanel, jobs: jobsPanel, rules: rulesPanel, access: accessPanel, tunnel: tunnelPanel }[view.tab];
    panel.setAttribute('aria-busy', 'true');
    try {
      await build(body, still);
    } finally {
      if (still()) panel.removeAttribute('aria-busy');
    }
  };

  const needVault = (body: HTMLElement): boolean => {
    if (view.vault) return true;
    body.append(h('p', { class: 'muted' }, 'This server holds none of your vaults.'));
    return false;
  };

  // Settings: the server's own keys, edited as JSON and stored as written.
  const settingsPanel = async (body: HTMLElement, still: () => boolean): Promise<void> => {
    const server = view.server;
    const error = errorLine();
    const text = h('textarea', { class: 'input admin-json admin-settings-text', rows: '14', spellcheck: 'false', 'aria-label': 'The server\'s settings as JSON' });
    const save = h('button', { type: 'submit', class: 'button primary admin-settings-save' }, 'Save the settings');
    const reload = async (): Promise<void> => {
      error.clear();
      try {
        const value = await invoke<unknown>('settings_get', { server });
        if (still()) text.value = settingsText(value);
      } catch (e) {
        if (still()) error.show(e);
      }
    };
    const form = h(
      'form',
      {
        class: 'admin-form',
        onSubmit: sending(save, error, still, async () => {
          const parsed = parseSettings(text.value);
          if (!parsed.ok) {
            error.el.textContent = parsed.error;
            text.focus();
            return;
          }
          const answer = await invoke<unknown>('settings_put', { server, settings: parsed.value });
          if (still()) text.value = settingsText(answer);
          notify('The server\'s settings are saved.');
        }),
      },
      h('p', { class: 'hint' }, 'The keys are the server\'s own; they are sent as written here.'),
      text,
      error.el,
      h('div', { class: 'row admin-buttons' }, save, h('button', { type: 'button', class: 'button', onClick: () => void reload() }, 'Read them again')),
    );
    body.append(form);
    await reload();
  };

  // Jobs of the vault, started here; each run read back from the server.
  const jobsPanel = async (body: HTMLElement, still: () => boolean): Promise<void> => {
    if (!needVault(body)) return;
    const vault = view.vault;
    const error = errorLine();
    const jobs = h('div', { class: 'admin-jobs' });
    const runs = h('ul', { class: 'list admin-runs', 'aria-label': 'Runs' });
    const started = new Map<string, HTMLElement>();
    const readRun = async (id: string): Promise<void> => {
      error.clear();
      try {
        const run = await invoke<unknown>('run_get', { vault, runId: id });
        if (!still()) return;
        let row = started.get(id);
        if (!row) {
          row = h('li', { class: 'admin-run', dataset: { run: id } });
          started.set(id, row);
          runs.prepend(row);
        }
        replace(row, h('div', { class: 'grow' }, fields(fieldsOf(run))), h('button', { type: 'button', class: 'button admin-run-refresh', onClick: () => void readRun(id) }, 'Read again'));
      } catch (e) {
        if (still()) error.show(e);
      }
    };
    const start = (name: string, button: HTMLButtonElement): Promise<void> =>
      sending(button, error, still, async () => {
        const id = runIdOf(await invoke<unknown>('job_run', { vault, name }));
        if (id) await readRun(id);
        else notify(`The job ${name} started.`);
      })();
    const runId = h('input', { class: 'input admin-run-id', type: 'text', spellcheck: 'false', autocomplete: 'off' });
    body.append(
      h('h2', { class: 'admin-heading' }, 'Jobs'),
      jobs,
      h('h2', { class: 'admin-heading' }, 'Runs'),
      h(
        'form',
        {
          class: 'row admin-form-row',
          onSubmit: (e: Event) => {
            e.preventDefault();
            if (runId.value.trim()) void readRun(runId.value.trim());
          },
        },
        field('Run id', runId),
        h('button', { type: 'submit', class: 'button admin-run-find' }, 'Look up the run'),
      ),
      error.el,
      runs,
    );
    try {
      const list = await invoke<unknown>('jobs_list', { vault });
      if (!still()) return;
      const t = tableOf(list, 'jobs');
      const nameAt = t.columns.indexOf('name');
      replace(
        jobs,
        table(t, 'Jobs', 'This vault has no jobs.', nameAt < 0 ? undefined : (i) => {
          const name = t.rows[i]![nameAt]!;
          const b: HTMLButtonElement = h('button', { type: 'button', class: 'button admin-job-run', dataset: { job: name }, 'aria-label': `Run ${name}`, onClick: () => void start(name, b) }, 'Run');
          return b;
        }),
      );
    } catch (e) {
      if (still()) error.show(e);
    }
  };

  // One agent rule set of the vault, as Markdown.
  const rulesPanel = async (body: HTMLElement, still: () => boolean): Promise<void> => {
    if (!needVault(body)) return;
    const vault = view.vault;
    const error = errorLine();
    const which = h('select', { class: 'input admin-rule', onChange: () => { view.rule = which.value; void read(); } }, ruleSets.map((r) => h('option', { value: r }, r)));
    which.value = view.rule;
    const text = h('textarea', { class: 'input admin-json admin-rule-text', rows: '14', spellcheck: 'false', 'aria-label': 'The rule as Markdown' });
    const save = h('button', { type: 'submit', class: 'button primary admin-rule-save' }, 'Save the rule');
    const read = async (): Promise<void> => {
      error.clear();
      const name = which.value;
      try {
        const answer = await invoke<{ text?: string }>('rules_get', { vault, name });
        if (still() && which.value === name) text.value = answer.text ?? '';
      } catch (e) {
        if (still()) error.show(e);
      }
    };
    body.append(
      h(
        'form',
        {
          class: 'admin-form',
          onSubmit: sending(save, error, still, async () => {
            await invoke('rules_put', { vault, name: which.value, text: text.value });
            notify(`The ${which.value} rule is saved.`);
          }),
        },
        field('Rule set', which),
        h('p', { class: 'hint' }, 'Empty when the vault has none; saving replaces the stored text.'),
        text,
        error.el,
        h('div', { class: 'row admin-buttons' }, save),
      ),
    );
    await read();
  };

  // Who may do what: the server's groups, the vault's grants.
  const accessPanel = async (body: HTMLElement, still: () => boolean): Promise<void> => {
    const server = view.server;
    const vault = view.vault;
    const error = errorLine();
    const groups = h('div', { class: 'admin-groups' });
    const grants = h('div', { class: 'admin-grants' });
    body.append(h('h2', { class: 'admin-heading' }, 'Groups'), groups, h('h2', { class: 'admin-heading' }, 'Grants of the vault'), grants, error.el);
    const [g, r] = await Promise.allSettled([
      invoke<unknown>('groups_list', { server }),
      vault ? invoke<unknown>('grants_list', { vault }) : Promise.resolve(null),
    ]);
    if (!still()) return;
    if (g.status === 'fulfilled') replace(groups, table(tableOf(g.value, 'groups'), 'Groups', 'The server has no groups.'));
    else error.show(g.reason);
    if (r.status === 'fulfilled') replace(grants, vault ? table(tableOf(r.value, 'grants'), 'Grants', 'The vault has no grants.') : h('p', { class: 'muted' }, 'This server holds none of your vaults.'));
    else error.show(r.reason);
  };

  // The server's tunnel and its peers, and this device's own tunnel to the server.
  const tunnelPanel = async (body: HTMLElement, still: () => boolean): Promise<void> => {
    const server = view.server;
    const error = errorLine();
    const state = h('div', { class: 'admin-tunnel-state' });
    const peers = h('div', { class: 'admin-peers' });
    const own = h('div', { class: 'admin-own-tunnel' });
    const peerId = h('input', { class: 'input admin-peer-id', type: 'text', spellcheck: 'false', autocomplete: 'off', required: true });
    const kind = h('select', { class: 'input admin-peer-kind' }, h('option', { value: 'device' }, 'A device'), h('option', { value: 'server' }, 'A server'));
    const add = h('button', { type: 'submit', class: 'button primary admin-peer-add' }, 'Add the peer');
    const load = async (): Promise<void> => {
      try {
        const status = await invoke<unknown>('tunnel_status', { server });
        if (!still()) return;
        replace(state, fields(fieldsOf(status, ['peers'])));
        const t = tableOf(status, 'peers');
        const idAt = t.columns.indexOf('id');
        replace(
          peers,
          table(t, 'Tunnel peers', 'The tunnel has no peers.', idAt < 0 ? undefined : (i) => {
            const id = t.rows[i]![idAt]!;
            return h('button', { type: 'button', class: 'button danger admin-peer-remove', dataset: { peer: id }, 'aria-label': `Remove ${id}`, onClick: () => void remove(id) }, 'Remove');
          }),
        );
      } catch (e) {
        if (still()) error.show(e);
      }
    };
    const remove = async (id: string): Promise<void> => {
      error.clear();
      const ok = await confirmDialog({
        title: `Remove the peer ${id}?`,
        message: 'It can no longer reach the server through the tunnel until it is added again.',
        confirm: 'Remove the peer',
        danger: true,
      });
      if (!ok) return;
      try {
        await invoke('tunnel_peer_remove', { server, id });
        notify(`The peer ${id} is removed.`);
      } catch (e) {
        if (still()) error.show(e);
      }
      await load();
    };
    body.append(
      h('h2', { class: 'admin-heading' }, 'The server\'s tunnel'),
      state,
      peers,
      h(
        'form',
        {
          class: 'row admin-form-row',
          onSubmit: sending(add, error, still, async () => {
            await invoke('tunnel_peer_add', { server, kind: kind.value, id: peerId.value });
            peerId.value = '';
            await load();
          }),
        },
        field('Peer id', peerId),
        field('Kind', kind),
        add,
      ),
      error.el,
      h('h2', { class: 'admin-heading' }, 'This device\'s tunnel'),
      own,
    );
    const ownLoad = invoke<unknown[]>('app_tunnel_status', { server })
      .then((reports) => {
        if (!still()) return;
        const list = Array.isArray(reports) ? reports : [];
        replace(own, list.length ? list.map((r) => fields(fieldsOf(r, ['server']))) : h('p', { class: 'muted' }, 'No tunnel report.'));
      })
      .catch((e) => {
        if (still()) error.show(e);
      });
    await Promise.all([load(), ownLoad]);
  };

  serverSelect.addEventListener('change', () => {
    view.server = serverSelect.value;
    paintVaults();
    void show();
  });
  vaultSelect.addEventListener('change', () => {
    view.vault = vaultSelect.value;
    void show();
  });
  const stop = vaults.subscribe(() => {
    const before = view.vault;
    paintVaults();
    if (before !== view.vault) void show();
  });

  const load = async (): Promise<void> => {
    try {
      servers = await invoke<Server[]>('servers_list', {});
    } catch (e) {
      if (!alive) return;
      replace(panel, h('p', { class: 'error-text admin-error', role: 'alert' }, describeError(e).title));
      return;
    }
    if (!alive) return;
    if (!servers.some((s) => s.url === view.server)) view.server = servers.find((s) => s.url === currentVault.info()?.server)?.url ?? servers[0]?.url ?? '';
    replace(
      serverSelect,
      servers.length ? servers.map((s) => h('option', { value: s.url }, s.name ? `${s.name} · ${s.url}` : s.url)) : h('option', { value: '' }, 'No server'),
    );
    serverSelect.value = view.server;
    serverSelect.disabled = !servers.length;
    paintVaults();
    paintTabs();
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
