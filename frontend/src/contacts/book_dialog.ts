// The dialog that names a new address book, and its vault when there is a choice. `lead` says
// why it is asked for when something waits on it.
import type { VaultInfo } from '../commands.gen';
import { h, uid } from '../dom';
import { openDialog } from '../shell';
import { visibleName } from '../names';

export function newBookDialog(
  copies: Pick<VaultInfo, 'id' | 'name'>[],
  lead?: string,
): Promise<{ vault: string; name: string } | null> {
  return openDialog<{ vault: string; name: string } | null>(
    'New address book',
    ({ body, close }) => {
      if (lead) body.append(h('p', { class: 'ct-lead' }, lead));
      const name = h('input', { class: 'input', type: 'text', name: 'name', id: uid('ct-name'), autofocus: true });
      const vault = h(
        'select',
        { class: 'input', id: uid('ct-vault') },
        copies.map((v) => h('option', { value: v.id }, visibleName(v.name ?? v.id))),
      );
      body.append(
        h(
          'form',
          {
            onSubmit: (e: Event) => {
              e.preventDefault();
              close({ vault: vault.value, name: name.value });
            },
          },
          h('div', { class: 'field' }, h('label', { class: 'label', for: name.id }, 'Name'), name),
          copies.length > 1
            ? h('div', { class: 'field' }, h('label', { class: 'label', for: vault.id }, 'Vault'), vault)
            : null,
          h(
            'div',
            { class: 'dialog-actions' },
            h('button', { type: 'button', class: 'button', onClick: () => close(null) }, 'Cancel'),
            h('button', { type: 'submit', class: 'button primary' }, 'Create'),
          ),
        ),
      );
    },
    null,
  );
}
