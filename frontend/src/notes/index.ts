// Placeholder of the notes screen; the notes screens replace this file.
import { h } from '../dom';
import { icons } from '../icons';
import { registerScreen } from '../shell';
import { currentVault } from '../state';

registerScreen({
  id: 'notes',
  title: 'Notes',
  icon: icons.notes,
  keys: 'Mod-1',
  order: 10,
  mount(el) {
    const line = h('p', { class: 'muted' });
    const paint = (): void => {
      const v = currentVault.info();
      line.textContent = v ? `Vault ${String(v.name ?? v.id)} is open.` : 'No vault is open.';
    };
    el.append(h('div', { class: 'page-pad' }, h('h1', { class: 'screen-title' }, 'Notes'), line));
    paint();
    return currentVault.subscribe(paint);
  },
});
