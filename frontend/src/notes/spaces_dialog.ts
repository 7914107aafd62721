// Spaces: named groups of vaults that search and the assistant can be scoped to. The
// built-in ones (each vault, "Personal", "All") are listed, not edited.
import { h, replace, uid } from '../dom';
import { invoke } from '../client';
import { openDialog, showError } from '../shell';
import type { Space, VaultInfo } from '../commands.gen';
import { visibleName } from '../names';

export async function editSpaces(vaults: VaultInfo[]): Promise<Space[] | null> {
  let spaces: Space[];
  try {
    spaces = await invoke('spaces_list', {});
  } catch (error) {
    showError(error, 'Spaces');
    return null;
  }
  // Keys the front end does not know (a model, say) are kept as they were.
  let own = spaces.filter((s) => !s.builtIn).map((s) => ({ ...s }));
  return openDialog<Space[] | null>(
    'Spaces',
    ({ body, close }) => {
      const list = h('ul', { class: 'spaces-list', 'aria-label': 'Your spaces' });
      const paint = () =>
        replace(
          list,
          own.length === 0
            ? h('li', { class: 'muted' }, 'No spaces of your own yet.')
            : own.map((s, i) =>
                h(
                  'li',
                  { class: 'space-row' },
                  h('span', { class: 'space-name' }, s.name),
                  h(
                    'span',
                    { class: 'muted' },
                    ' · ' +
                      s.vaults.map((id) => visibleName(String(vaults.find((v) => v.id === id)?.name ?? id))).join(', '),
                  ),
                  h(
                    'button',
                    {
                      type: 'button',
                      class: 'icon-button',
                      'aria-label': `Remove space ${s.name}`,
                      onClick: () => {
                        own = own.filter((_, k) => k !== i);
                        paint();
                      },
                    },
                    '×',
                  ),
                ),
              ),
        );
      paint();
      const nameId = uid('space-name');
      const name = h('input', { id: nameId, class: 'input', type: 'text', placeholder: 'Name' }) as HTMLInputElement;
      const boxes = vaults.map((v) => {
        const id = uid('space-vault');
        const box = h('input', { id, type: 'checkbox', value: v.id }) as HTMLInputElement;
        return {
          box,
          row: h('div', { class: 'space-vault' }, box, h('label', { for: id }, visibleName(String(v.name || v.id)))),
        };
      });
      body.append(
        list,
        h(
          'form',
          {
            class: 'space-add',
            onSubmit: (e: Event) => {
              e.preventDefault();
              const n = name.value.trim();
              const chosen = boxes.filter((b) => b.box.checked).map((b) => b.box.value);
              if (!n || chosen.length === 0)
                return showError(new Error('A space needs a name and at least one vault'), 'New space');
              if (spaces.some((s) => s.builtIn && s.name === n) || own.some((s) => s.name === n))
                return showError(new Error(`A space named “${n}” exists`), 'New space');
              own.push({ name: n, vaults: chosen });
              name.value = '';
              for (const b of boxes) b.box.checked = false;
              paint();
            },
          },
          h('label', { for: nameId, class: 'label' }, 'New space'),
          name,
          boxes.map((b) => b.row),
          h('button', { type: 'submit', class: 'button small' }, 'Add space'),
        ),
        h(
          'div',
          { class: 'dialog-actions' },
          h('button', { type: 'button', class: 'button', onClick: () => close(null) }, 'Cancel'),
          h(
            'button',
            {
              type: 'button',
              class: 'button primary',
              onClick: async () => {
                try {
                  close(await invoke('spaces_put', { spaces: own }));
                } catch (error) {
                  showError(error, 'Spaces');
                }
              },
            },
            'Save',
          ),
        ),
      );
    },
    null,
  );
}
