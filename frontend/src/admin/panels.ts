// The administration screen's five panels, each drawn into its body for one server and vault
// and filled from the server's answers; an answer that comes after the panel was left is
// dropped (`still`).
import { invoke } from '../client';
import { h, replace } from '../dom';
import { confirmDialog, notify } from '../shell';
import { fieldsOf, parseSettings, ruleSets, runIdOf, settingsText, tableOf } from './model';
import { errorLine, field, fields, sending, table } from './parts';
import type { Tab } from './state';

export interface PanelContext {
  server: string;
  vault: string; // "" when the server holds none of this device's vaults
  rule: string; // the rule set to read first
  keepRule(rule: string): void; // the rule set chosen, kept for the next visit
  still(): boolean; // whether the panel is still the one shown
}

export type Panel = (body: HTMLElement, at: PanelContext) => Promise<void>;

const needVault = (body: HTMLElement, vault: string): boolean => {
  if (vault) return true;
  body.append(h('p', { class: 'muted' }, 'This server holds none of your vaults.'));
  return false;
};

// Settings: the server's own keys, edited as JSON and stored as written.
const settingsPanel: Panel = async (body, at) => {
  const still = at.still;
  const server = at.server;
  const error = errorLine();
  const text = h('textarea', {
    class: 'input admin-json admin-settings-text',
    rows: '14',
    spellcheck: 'false',
    'aria-label': "The server's settings as JSON",
  });
  const save = h('button', { type: 'submit', class: 'button primary admin-settings-save' }, 'Save the settings');
  const reload = async (): Promise<void> => {
    error.clear();
    try {
      const value = await invoke('settings_get', { server });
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
        const answer = await invoke('settings_put', { server, settings: parsed.value });
        if (still()) text.value = settingsText(answer);
        notify("The server's settings are saved.");
      }),
    },
    h('p', { class: 'hint' }, "The keys are the server's own; they are sent as written here."),
    text,
    error.el,
    h(
      'div',
      { class: 'row admin-buttons' },
      save,
      h('button', { type: 'button', class: 'button', onClick: () => void reload() }, 'Read them again'),
    ),
  );
  body.append(form);
  await reload();
};

// Jobs of the vault, started here; each run read back from the server.
const jobsPanel: Panel = async (body, at) => {
  const still = at.still;
  if (!needVault(body, at.vault)) return;
  const vault = at.vault;
  const error = errorLine();
  const jobs = h('div', { class: 'admin-jobs' });
  const runs = h('ul', { class: 'list admin-runs', 'aria-label': 'Runs' });
  const started = new Map<string, HTMLElement>();
  const readRun = async (id: string): Promise<void> => {
    error.clear();
    try {
      const run = await invoke('run_get', { vault, runId: id });
      if (!still()) return;
      let row = started.get(id);
      if (!row) {
        row = h('li', { class: 'admin-run', dataset: { run: id } });
        started.set(id, row);
        runs.prepend(row);
      }
      replace(
        row,
        h('div', { class: 'grow' }, fields(fieldsOf(run))),
        h(
          'button',
          { type: 'button', class: 'button admin-run-refresh', onClick: () => void readRun(id) },
          'Read again',
        ),
      );
    } catch (e) {
      if (still()) error.show(e);
    }
  };
  const start = (name: string, button: HTMLButtonElement): Promise<void> =>
    sending(button, error, still, async () => {
      const id = runIdOf(await invoke('job_run', { vault, name }));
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
    const list = await invoke('jobs_list', { vault });
    if (!still()) return;
    const t = tableOf(list, 'jobs');
    const nameAt = t.columns.indexOf('name');
    replace(
      jobs,
      table(
        t,
        'Jobs',
        'This vault has no jobs.',
        nameAt < 0
          ? undefined
          : (i) => {
              const name = t.rows[i]![nameAt]!;
              const b: HTMLButtonElement = h(
                'button',
                {
                  type: 'button',
                  class: 'button admin-job-run',
                  dataset: { job: name },
                  'aria-label': `Run ${name}`,
                  onClick: () => void start(name, b),
                },
                'Run',
              );
              return b;
            },
      ),
    );
  } catch (e) {
    if (still()) error.show(e);
  }
};

// One agent rule set of the vault, as Markdown.
const rulesPanel: Panel = async (body, at) => {
  const still = at.still;
  if (!needVault(body, at.vault)) return;
  const vault = at.vault;
  const error = errorLine();
  const which = h(
    'select',
    {
      class: 'input admin-rule',
      onChange: () => {
        at.keepRule(which.value);
        void read();
      },
    },
    ruleSets.map((r) => h('option', { value: r }, r)),
  );
  which.value = at.rule;
  const text = h('textarea', {
    class: 'input admin-json admin-rule-text',
    rows: '14',
    spellcheck: 'false',
    'aria-label': 'The rule as Markdown',
  });
  const save = h('button', { type: 'submit', class: 'button primary admin-rule-save' }, 'Save the rule');
  const read = async (): Promise<void> => {
    error.clear();
    const name = which.value;
    try {
      const answer = await invoke('rules_get', { vault, name });
      if (still() && which.value === name) text.value = answer.text;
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
const accessPanel: Panel = async (body, at) => {
  const still = at.still;
  const server = at.server;
  const vault = at.vault;
  const error = errorLine();
  const groups = h('div', { class: 'admin-groups' });
  const grants = h('div', { class: 'admin-grants' });
  body.append(
    h('h2', { class: 'admin-heading' }, 'Groups'),
    groups,
    h('h2', { class: 'admin-heading' }, 'Grants of the vault'),
    grants,
    error.el,
  );
  const [g, r] = await Promise.allSettled([
    invoke('groups_list', { server }),
    vault ? invoke('grants_list', { vault }) : Promise.resolve(null),
  ]);
  if (!still()) return;
  if (g.status === 'fulfilled')
    replace(groups, table(tableOf(g.value, 'groups'), 'Groups', 'The server has no groups.'));
  else error.show(g.reason);
  if (r.status === 'fulfilled')
    replace(
      grants,
      vault
        ? table(tableOf(r.value, 'grants'), 'Grants', 'The vault has no grants.')
        : h('p', { class: 'muted' }, 'This server holds none of your vaults.'),
    );
  else error.show(r.reason);
};

// The server's tunnel and its peers, and this device's own tunnel to the server.
const tunnelPanel: Panel = async (body, at) => {
  const still = at.still;
  const server = at.server;
  const error = errorLine();
  const state = h('div', { class: 'admin-tunnel-state' });
  const peers = h('div', { class: 'admin-peers' });
  const own = h('div', { class: 'admin-own-tunnel' });
  const peerId = h('input', {
    class: 'input admin-peer-id',
    type: 'text',
    spellcheck: 'false',
    autocomplete: 'off',
    required: true,
  });
  const kind = h(
    'select',
    { class: 'input admin-peer-kind' },
    h('option', { value: 'device' }, 'A device'),
    h('option', { value: 'server' }, 'A server'),
  );
  const add = h('button', { type: 'submit', class: 'button primary admin-peer-add' }, 'Add the peer');
  const load = async (): Promise<void> => {
    try {
      const status = await invoke('tunnel_status', { server });
      if (!still()) return;
      replace(state, fields(fieldsOf(status, ['peers'])));
      const t = tableOf(status, 'peers');
      const idAt = t.columns.indexOf('id');
      replace(
        peers,
        table(
          t,
          'Tunnel peers',
          'The tunnel has no peers.',
          idAt < 0
            ? undefined
            : (i) => {
                const id = t.rows[i]![idAt]!;
                return h(
                  'button',
                  {
                    type: 'button',
                    class: 'button danger admin-peer-remove',
                    dataset: { peer: id },
                    'aria-label': `Remove ${id}`,
                    onClick: () => void remove(id),
                  },
                  'Remove',
                );
              },
        ),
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
    h('h2', { class: 'admin-heading' }, "The server's tunnel"),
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
    h('h2', { class: 'admin-heading' }, "This device's tunnel"),
    own,
  );
  const ownLoad = invoke('app_tunnel_status', { server })
    .then((list) => {
      if (!still()) return;
      replace(
        own,
        list.length
          ? list.map((r) => fields(fieldsOf(r, ['server'])))
          : h('p', { class: 'muted' }, 'No tunnel report.'),
      );
    })
    .catch((e) => {
      if (still()) error.show(e);
    });
  await Promise.all([load(), ownLoad]);
};

export const panels: Record<Tab, Panel> = {
  settings: settingsPanel,
  jobs: jobsPanel,
  rules: rulesPanel,
  access: accessPanel,
  tunnel: tunnelPanel,
};
