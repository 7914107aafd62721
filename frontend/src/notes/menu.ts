// A small menu of the app's own at the pointer (or at a row, from the keyboard): arrows,
// Home and End move, Enter or Space choose, Escape or a press elsewhere close it, and the
// focus goes back where it was.
import { h } from '../dom';
import { hideTooltip } from '../client';

export interface MenuItem {
  label: string;
  action: string; // a stable name, for the tests and the styles
  run(): void | Promise<void>;
  disabled?: boolean;
  separatorBefore?: boolean;
}

let openMenu: { close(): void } | null = null;

export function closeMenu(): void {
  openMenu?.close();
}

export function showMenu(items: MenuItem[], x: number, y: number, label: string): void {
  closeMenu();
  hideTooltip();
  const back = document.activeElement as HTMLElement | null;
  const buttons: HTMLButtonElement[] = [];
  const menu = h('div', { class: 'context-menu', role: 'menu', 'aria-label': label, tabindex: '-1' });
  for (const item of items) {
    if (item.separatorBefore) menu.appendChild(h('div', { class: 'context-menu-separator', role: 'separator' }));
    const b = h(
      'button',
      {
        type: 'button',
        role: 'menuitem',
        class: 'context-menu-item',
        tabindex: '-1',
        dataset: { action: item.action },
        disabled: item.disabled,
        onClick: () => {
          close(false);
          void Promise.resolve().then(() => item.run());
        },
      },
      item.label,
    ) as HTMLButtonElement;
    buttons.push(b);
    menu.appendChild(b);
  }
  const enabled = () => buttons.filter((b) => !b.disabled);
  const move = (step: number | 'first' | 'last') => {
    const list = enabled();
    if (!list.length) return;
    const at = list.indexOf(document.activeElement as HTMLButtonElement);
    const next = step === 'first' ? 0 : step === 'last' ? list.length - 1 : (at + step + list.length) % list.length;
    list[next]!.focus();
  };
  menu.addEventListener('keydown', (e) => {
    const k = e.key;
    if (k === 'ArrowDown' || k === 'ArrowUp' || k === 'Home' || k === 'End' || k === 'Escape' || k === 'Tab') {
      e.preventDefault();
      e.stopPropagation();
    }
    if (k === 'ArrowDown') move(1);
    else if (k === 'ArrowUp') move(-1);
    else if (k === 'Home') move('first');
    else if (k === 'End') move('last');
    else if (k === 'Escape' || k === 'Tab') close(true);
  });
  // Escape closes it wherever the focus went.
  const escape = (e: KeyboardEvent) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    close(true);
  };
  const outside = (e: Event) => {
    if (!menu.contains(e.target as Node)) close(false);
  };
  const close = (refocus: boolean) => {
    if (!menu.isConnected) return;
    menu.remove();
    document.removeEventListener('mousedown', outside, true);
    document.removeEventListener('keydown', escape, true);
    document.removeEventListener('contextmenu', outside, true);
    window.removeEventListener('blur', blurred);
    window.removeEventListener('resize', blurred);
    if (openMenu === handle) openMenu = null;
    if (refocus && back?.isConnected) back.focus();
  };
  const blurred = () => close(false);
  const handle = { close: () => close(false) };
  openMenu = handle;
  document.body.appendChild(menu);
  // Kept inside the window, flipped to the pointer's other side when it would not fit.
  const r = menu.getBoundingClientRect();
  const left = x + r.width > window.innerWidth - 4 ? Math.max(4, x - r.width) : x;
  const top = y + r.height > window.innerHeight - 4 ? Math.max(4, y - r.height) : y;
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
  document.addEventListener('mousedown', outside, true);
  document.addEventListener('keydown', escape, true);
  document.addEventListener('contextmenu', outside, true);
  window.addEventListener('blur', blurred);
  window.addEventListener('resize', blurred);
  move('first');
}
