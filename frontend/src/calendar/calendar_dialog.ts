// The dialog that names a new calendar: its name, its vault (when there is a choice) and its
// colour. `lead` says why it is asked for when an event waits on it.
import type { VaultInfo } from '../commands.gen';
import { h, uid } from '../dom';
import { openDialog } from '../shell';
import { visibleName } from '../names';

export interface NewCalendar {
  vault: string;
  name: string;
  color: string;
}

export function newCalendarDialog(
  copies: Pick<VaultInfo, 'id' | 'name'>[],
  lead?: string,
): Promise<NewCalendar | null> {
  return openDialog<NewCalendar | null>(
    'New calendar',
    ({ body: b, close }) => {
      if (lead) b.append(h('p', { class: 'cal-lead' }, lead));
      const name = h('input', { class: 'input', type: 'text', name: 'name', autofocus: true, id: uid('cal-name') });
      const vault = h(
        'select',
        { class: 'input', name: 'vault', id: uid('cal-vault') },
        copies.map((v) => h('option', { value: v.id }, visibleName(v.name ?? v.id))),
      );
      const color = h('input', {
        class: 'cal-color',
        type: 'color',
        name: 'color',
        value: '#2f9e44',
        id: uid('cal-color'),
      });
      b.append(
        h(
          'form',
          {
            onSubmit: (ev: Event) => {
              ev.preventDefault();
              close({ vault: vault.value, name: name.value, color: color.value });
            },
          },
          h('div', { class: 'field' }, h('label', { class: 'label', for: name.id }, 'Name'), name),
          copies.length > 1
            ? h('div', { class: 'field' }, h('label', { class: 'label', for: vault.id }, 'Vault'), vault)
            : null,
          h('div', { class: 'field' }, h('label', { class: 'label', for: color.id }, 'Colour'), color),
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
