// A vault's sharing, from the palette: its members and their roles, its open invitations,
// a new invitation's link, and letting go of this device's copy. What the server refuses is shown in its own words.
import { invoke } from '../client';
import type { VaultInvite, VaultMember } from '../commands.gen';
import { h, replace, uid } from '../dom';
import { confirmDialog, describeError, notify, openDialog, registerAction } from '../shell';
import { currentVault, loadVaults, type VaultInfo } from '../state';
import './sharing.css';
import { userName, visibleName } from '../names';

const roles: [string, string][] = [
  ['view', 'Can view'],
  ['edit', 'Can edit'],
  ['owner', 'Owner'],
];

// Lets go of this device's copy once the user confirms; answers whether it went.
export async function forgetCopy(vault: VaultInfo): Promise<boolean> {
  const name = visibleName(String(vault.name ?? vault.id));
  const ok = await confirmDialog({
    title: `Forget the copy of ${name}?`,
    message: h(
      'div',
      { class: 'share-forget-message' },
      h(
        'p',
        null,
        `This device stops keeping ${name} in step. The vault stays on its server and in your list, and you can keep a copy here again later.`,
      ),
      h(
        'p',
        null,
        vault.localPath
          ? h('span', null, 'The folder ', h('span', { class: 'link-text' }, visibleName(vault.localPath)), ' ')
          : 'The folder ',
        "keeps its files if you chose it; a copy kept in the program's own folder goes to the program's trash. Changes not yet sent are lost.",
      ),
    ),
    confirm: 'Forget the copy',
    danger: true,
  });
  if (!ok) return false;
  await invoke('vault_forget', { vault: vault.id });
  await loadVaults();
  notify(`This device no longer keeps a copy of ${name}.`);
  return true;
}

async function share(): Promise<void> {
  const vault = currentVault.info();
  if (!vault) return;
  await openDialog<null>(
    `Share ${visibleName(String(vault.name ?? vault.id))}`,
    ({ body, close }) => {
      const error = h('p', { class: 'error-text share-error', role: 'alert' });
      const members = h('ul', { class: 'list share-members', 'aria-label': 'Members' });
      const invites = h('ul', { class: 'list share-invites', 'aria-label': 'Invitations' });
      const made = h('div', { class: 'share-made', 'aria-live': 'polite' });
      const fail = (e: unknown): void => {
        error.textContent = describeError(e).title;
      };

      const load = async (): Promise<void> => {
        try {
          const answer = await invoke('vault_sharing', { vault: vault.id });
          // An invitation someone has taken up is no longer open.
          const open = Array.isArray(answer.invites) ? answer.invites.filter((i) => !i.usedBy) : [];
          paint(Array.isArray(answer.members) ? answer.members : [], open);
        } catch (e) {
          fail(e);
        }
      };

      const paint = (list: VaultMember[], open: VaultInvite[]): void => {
        replace(
          members,
          list.map((m) => {
            const id = uid('share-role');
            const choice = h(
              'select',
              { id, class: 'input share-role', 'aria-label': `Role of ${userName(m.user)}` },
              roles.map(([v, t]) => h('option', { value: v }, t)),
              h('option', { value: 'none' }, 'Remove from the vault'),
            );
            choice.value = m.role;
            choice.addEventListener('change', async () => {
              error.textContent = '';
              try {
                await invoke('vault_member_set', { vault: vault.id, user: m.user, role: choice.value });
              } catch (e) {
                fail(e);
              }
              await load();
            });
            return h(
              'li',
              { dataset: { user: m.user } },
              h(
                'span',
                { class: 'grow', title: visibleName(m.user) },
                userName(m.user),
                m.via ? h('span', { class: 'muted share-via' }, ` · ${visibleName(m.via)}`) : null,
              ),
              choice,
            );
          }),
        );
        replace(
          invites,
          open.length
            ? open.map((i) =>
                h(
                  'li',
                  null,
                  h('span', { class: 'grow link-text' }, visibleName(i.url ?? i.id ?? '')),
                  h('span', { class: 'muted' }, visibleName(`${i.role ?? ''} · ${i.mode ?? ''}`)),
                ),
              )
            : h('li', { class: 'muted' }, 'No open invitations.'),
        );
      };

      // This device's local copy.
      const forget = h(
        'button',
        {
          type: 'button',
          class: 'button danger share-forget',
          disabled: vault.mode !== 'copy',
          title: vault.mode === 'copy' ? undefined : 'This device keeps no copy of this vault',
          onClick: async () => {
            error.textContent = '';
            try {
              if (await forgetCopy(vault)) close(null);
            } catch (e) {
              fail(e);
            }
          },
        },
        "Forget this device's copy…",
      );

      const mode = h(
        'select',
        { class: 'input', name: 'mode', id: uid('share-mode') },
        h('option', { value: 'member' }, 'A person'),
        h('option', { value: 'peer' }, 'A server (peer)'),
      );
      const role = h(
        'select',
        { class: 'input', name: 'role', id: uid('share-new-role') },
        roles.slice(0, 2).map(([v, t]) => h('option', { value: v }, t)),
      );
      role.value = 'edit';
      const invite = async (): Promise<void> => {
        error.textContent = '';
        try {
          const answer = await invoke('vault_invite', { vault: vault.id, mode: mode.value, role: role.value });
          const link = answer.url ?? '';
          const copy = h(
            'button',
            { type: 'button', class: 'button', onClick: () => void navigator.clipboard?.writeText(link) },
            'Copy the link',
          );
          replace(
            made,
            h('p', null, 'Send this link to the person you invite:'),
            h('p', { class: 'link-text share-link' }, visibleName(link)),
            copy,
          );
        } catch (e) {
          fail(e);
        }
        await load();
      };

      body.append(
        h('h3', { class: 'share-heading' }, 'Members'),
        members,
        h('h3', { class: 'share-heading' }, 'Invite'),
        h(
          'form',
          {
            class: 'row share-form',
            onSubmit: (e: Event) => {
              e.preventDefault();
              void invite();
            },
          },
          h('label', { class: 'share-field', for: mode.id }, 'Who', mode),
          h('label', { class: 'share-field', for: role.id }, 'Role', role),
          h('button', { type: 'submit', class: 'button primary share-invite' }, 'Create an invitation'),
        ),
        made,
        h('h3', { class: 'share-heading' }, 'Open invitations'),
        invites,
        h('h3', { class: 'share-heading' }, 'Copies'),
        h('div', { class: 'row share-copy-row' }, forget),
        error,
        h(
          'div',
          { class: 'dialog-actions' },
          h('button', { type: 'button', class: 'button', onClick: () => close(null) }, 'Done'),
        ),
      );
      void load();
    },
    null,
    { wide: true },
  );
}

registerAction({ id: 'vault.share', title: 'Share this vault…', when: () => !!currentVault.info(), run: share });
registerAction({
  id: 'vault.forget',
  title: "Forget this device's copy of the vault…",
  when: () => currentVault.info()?.mode === 'copy',
  run: async () => {
    const vault = currentVault.info();
    if (vault) await forgetCopy(vault);
  },
});
