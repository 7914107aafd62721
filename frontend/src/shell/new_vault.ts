// Making a vault: its name, its template and where a copy of it is kept, as the welcome asks
// for the first one and "New vault…" (the vault switcher, the palette) for any other.
import { invoke } from '../client';
import type { CommandArgs, ServerSummary, VaultInfo, VaultTemplate } from '../commands.gen';
import { h, uid } from '../dom';
import { errorText } from '../errors';
import { visibleName } from '../names';
import { currentVault, loadVaults } from '../state';
import { openDialog } from './dialogs';

export function field(label: string, input: HTMLElement, hint?: string): HTMLElement {
  const id = input.id || uid('field');
  input.id = id;
  return h(
    'div',
    { class: 'field' },
    h('label', { class: 'label', for: id }, label),
    input,
    hint ? h('p', { class: 'hint' }, hint) : null,
  );
}

// The template list with, under it, what the chosen one holds: the names alone do not tell an
// empty folder from the templates that come with a few files.
export function templateChoice(templates: VaultTemplate[]): {
  el: HTMLElement;
  select: HTMLSelectElement;
  value(): string;
} {
  const select = h(
    'select',
    { class: 'input', name: 'template' },
    h('option', { value: '' }, 'No template: an empty folder'),
    templates.map((t) => h('option', { value: t.id }, t.needsModel ? `${t.name} (uses an assistant model)` : t.name)),
  );
  const hint = h('p', { class: 'hint', 'aria-live': 'polite' });
  const describe = (): void => {
    hint.textContent = select.value
      ? (templates.find((t) => t.id === select.value)?.description ?? '')
      : 'Nothing at all: no pages, no calendar, no address book. Add what you need as you go.';
  };
  select.addEventListener('change', describe);
  describe();
  return { el: h('div', null, field('Template', select), hint), select, value: () => select.value };
}

// Where a copy goes: the application's own folder unless one is chosen.
export function folderChoice(onError: (error: unknown) => void): { el: HTMLElement; path(): string | null } {
  let folder: string | null = null;
  const text = h('span', { class: 'muted folder-chosen' }, 'In the application’s own folder');
  const pick = h('button', { type: 'button', class: 'button', dataset: { action: 'choose-folder' } }, 'Choose folder…');
  pick.addEventListener('click', () => {
    pick.disabled = true;
    invoke('vault_pick_folder', {})
      .then((chosen) => {
        if (!chosen.path) return;
        folder = chosen.path;
        text.textContent = chosen.path;
      })
      .catch(onError)
      .finally(() => (pick.disabled = false));
  });
  return { el: h('div', { class: 'field row' }, h('span', null, 'Copy kept: '), text, pick), path: () => folder };
}

export async function keepCopy(vault: string, folder: string | null): Promise<VaultInfo> {
  const args: CommandArgs<'vault_add_copy'> = { vault };
  if (folder) args.path = folder;
  return invoke('vault_add_copy', args);
}

// Made on the server, without a copy yet.
export async function createVault(server: string | null, name: string, template: string): Promise<VaultInfo> {
  const wanted = name.trim();
  if (!server) throw new Error('Join a server first.');
  if (!wanted) throw new Error('Give the vault a name.');
  const args: CommandArgs<'vault_create'> = { server, name: wanted };
  if (template) args.template = template;
  return invoke('vault_create', args);
}

// The copy of a vault just made. A failure says that the vault itself is there, so that the
// person tries the copy again rather than making a second vault.
export async function keepCopyOfNew(made: VaultInfo, folder: string | null): Promise<VaultInfo> {
  try {
    return await keepCopy(made.id, folder);
  } catch (error) {
    throw new Error(
      `The vault “${visibleName(String(made.name || made.id))}” is made on the server, but no copy could be kept here: ${errorText(error)}`,
    );
  }
}

function serverLabel(s: ServerSummary): string {
  return s.name && s.name !== s.url ? `${s.name} (${s.url})` : s.url;
}

// The dialog of a vault beside those there are: the server (when there are several), the
// name (`suggested` at first), the template and whether a copy is kept here. Answers the
// vault made, which is then the open one, or null when the dialog was left.
export async function newVaultDialog(suggested = 'Notes'): Promise<VaultInfo | null> {
  const [servers, templates] = await Promise.all([invoke('servers_list', {}), invoke('template_list', {})]);
  if (!servers.length) throw new Error('Join a server first: a vault is kept on a server (Settings, Servers).');
  // The vault once the server made it: the dialog left after that still opens it.
  let made: VaultInfo | null = null;
  const answered = await openDialog<VaultInfo | null>(
    'New vault',
    ({ body, close }) => {
      const problem = h('p', { class: 'error-text', role: 'alert', hidden: true });
      const show = (error: unknown): void => {
        problem.hidden = false;
        problem.textContent = errorText(error, { code: true });
      };
      const server = h(
        'select',
        { class: 'input', name: 'server' },
        servers.map((s) => h('option', { value: s.url }, visibleName(serverLabel(s)))),
      );
      const name = h('input', { class: 'input', type: 'text', name: 'name', value: suggested, autofocus: true });
      const template = templateChoice(templates);
      const copy = h('input', { type: 'checkbox', name: 'copy', id: uid('copy'), checked: true });
      const folder = folderChoice(show);
      // Wrapped: the row's own display would show it while hidden.
      const folderRow = h('div', null, folder.el);
      const syncFolder = (): void => {
        folderRow.hidden = !copy.checked;
      };
      copy.addEventListener('change', syncFolder);
      const create = h('button', { type: 'submit', class: 'button primary' }, 'Create vault');
      const form = h(
        'form',
        null,
        servers.length > 1
          ? field('Server', server)
          : h('p', { class: 'muted' }, 'On ', visibleName(serverLabel(servers[0]!))),
        field('Name', name),
        template.el,
        h('div', { class: 'field' }, copy, h('label', { for: copy.id }, ' Keep a copy here')),
        folderRow,
        problem,
        h(
          'div',
          { class: 'dialog-actions' },
          h('button', { type: 'button', class: 'button', onClick: () => close(null) }, 'Cancel'),
          create,
        ),
      );
      form.addEventListener('submit', (e) => {
        e.preventDefault();
        problem.hidden = true;
        create.disabled = true;
        const run = async (): Promise<VaultInfo> => {
          made ??= await createVault(server.value || servers[0]!.url, name.value, template.value());
          // Made already: a second try only keeps the copy.
          for (const input of [server, name, template.select]) input.disabled = true;
          return copy.checked ? keepCopyOfNew(made, folder.path()) : made;
        };
        run()
          .then(close)
          .catch(show)
          .finally(() => (create.disabled = false));
      });
      syncFolder();
      body.append(form);
      name.select();
    },
    null,
  );
  const vault = answered ?? made;
  if (!vault) return null;
  await loadVaults();
  currentVault.set(vault.id);
  return vault;
}
