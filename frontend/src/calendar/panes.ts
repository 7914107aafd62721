// The side list of calendars, by vault, with their boxes, colours and names, and the toolbar
// above the view; the screen gives what their controls do.
import { h, uid, type Child } from '../dom';
import type { CalendarInfo } from '../commands.gen';
import { calendarKey, isBusyCalendar, type ViewKind } from './model';
import { calendarsByVault, pickerColor } from './state';

export interface SideActions {
  vaultName(id: string): string;
  newEvent(): void;
  createCalendar(): void;
  setHidden(key: string, hide: boolean): void;
  setColor(c: CalendarInfo, color: string): void;
  rename(c: CalendarInfo): void;
}

export function sidePane(calendars: CalendarInfo[], off: Set<string>, at: SideActions): Child[] {
  return [
    h('button', { type: 'button', class: 'button primary cal-new', onClick: at.newEvent }, 'New event'),
    calendarsByVault(calendars).map(([vault, list]) =>
      h(
        'section',
        { class: 'cal-vault' },
        h('h2', { class: 'cal-vault-name' }, at.vaultName(vault)),
        h(
          'ul',
          { class: 'cal-list' },
          list.map((c) => {
            const key = calendarKey(c);
            const busy = isBusyCalendar(c.id);
            const box = h('input', {
              type: 'checkbox',
              checked: !off.has(key),
              'aria-label': `Show ${c.displayName}`,
              onChange: (ev: Event) => at.setHidden(key, !(ev.target as HTMLInputElement).checked),
            });
            const color = h('input', {
              type: 'color',
              class: 'cal-color',
              value: pickerColor(c.color),
              'aria-label': `Colour of ${c.displayName}`,
              disabled: busy,
              onChange: (ev: Event) => at.setColor(c, (ev.target as HTMLInputElement).value),
            });
            return h(
              'li',
              { class: 'cal-item', dataset: { calendar: c.id, vault: c.vault } },
              box,
              color,
              h('span', { class: 'cal-item-name' }, c.displayName),
              busy
                ? h('span', { class: 'muted cal-busy-note' }, 'free/busy')
                : h(
                    'button',
                    {
                      type: 'button',
                      class: 'icon-button cal-rename',
                      'aria-label': `Rename ${c.displayName}`,
                      title: 'Rename',
                      onClick: () => at.rename(c),
                    },
                    '✎',
                  ),
            );
          }),
        ),
      ),
    ),
    h('button', { type: 'button', class: 'button cal-create', onClick: at.createCalendar }, 'New calendar'),
  ];
}

export interface ToolbarActions {
  today(): void;
  step(n: number): void;
  view(k: ViewKind): void;
}

const kinds: [ViewKind, string][] = [
  ['month', 'Month'],
  ['week', 'Week'],
  ['day', 'Day'],
  ['agenda', 'Agenda'],
];

// The toolbar around the view's `title`.
export function toolbarPane(kind: ViewKind, title: HTMLElement, at: ToolbarActions): Child[] {
  return [
    h('button', { type: 'button', class: 'button', onClick: at.today }, 'Today'),
    h(
      'button',
      { type: 'button', class: 'icon-button cal-prev', 'aria-label': 'Previous', onClick: () => at.step(-1) },
      '‹',
    ),
    h(
      'button',
      { type: 'button', class: 'icon-button cal-next', 'aria-label': 'Next', onClick: () => at.step(1) },
      '›',
    ),
    title,
    h('span', { class: 'status-spacer' }),
    h(
      'div',
      { class: 'segmented', role: 'radiogroup', 'aria-label': 'View' },
      kinds.flatMap(([k, t]) => {
        const id = uid('cal-view');
        return [
          h('input', {
            id,
            class: 'segmented-input',
            type: 'radio',
            name: 'cal-view',
            checked: kind === k,
            onChange: () => at.view(k),
          }),
          h('label', { for: id, class: 'segmented-label', dataset: { view: k } }, t),
        ];
      }),
    ),
  ];
}
