// The month, the week or day time grid, and the agenda, drawn from the days shown and the
// occurrences placed on them; the screen gives the chips and what clicks on the days do.
import type { CalendarEvent } from '../commands.gen';
import { h } from '../dom';
import { hourAt, hourHeight, timedBox } from './grid';
import { clockText, dayKey, eventSpan, lanes, wallClockText } from './model';
import { dayTitle, monthTitle } from './state';

export interface Drawer {
  chip(e: CalendarEvent, day: Date, style?: Partial<CSSStyleDeclaration>): HTMLElement;
  openDay(day: Date): void;
  newEvent(day: Date, hour?: number): void;
  calendarName(e: CalendarEvent): string; // the name of the event's calendar
}

export function monthView(at: Drawer, anchor: Date, days: Date[], placed: Map<string, CalendarEvent[]>): HTMLElement {
  const month = anchor.getMonth();
  const today = dayKey(new Date());
  const names = days
    .slice(0, 7)
    .map((d) => h('div', { class: 'cal-weekday' }, d.toLocaleDateString([], { weekday: 'short' })));
  return h(
    'div',
    { class: 'cal-month', role: 'grid', 'aria-label': monthTitle(anchor) },
    names,
    days.map((d) => {
      const list = placed.get(dayKey(d)) ?? [];
      const shown = list.slice(0, 4);
      return h(
        'div',
        {
          class: `cal-day${d.getMonth() !== month ? ' cal-outside' : ''}${dayKey(d) === today ? ' cal-today' : ''}`,
          role: 'gridcell',
          dataset: { day: dayKey(d) },
          onDblclick: (ev: Event) => {
            if (ev.target === ev.currentTarget) at.newEvent(d);
          },
        },
        h(
          'button',
          { type: 'button', class: 'cal-day-number', 'aria-label': dayTitle(d), onClick: () => at.openDay(d) },
          String(d.getDate()),
        ),
        shown.map((e) => at.chip(e, d)),
        list.length > shown.length
          ? h(
              'button',
              { type: 'button', class: 'cal-more', onClick: () => at.openDay(d) },
              `+${list.length - shown.length} more`,
            )
          : null,
      );
    }),
  );
}

export function timeGrid(at: Drawer, days: Date[], placed: Map<string, CalendarEvent[]>): HTMLElement {
  const today = dayKey(new Date());
  const hours = Array.from({ length: 24 }, (_, i) =>
    h(
      'div',
      { class: 'cal-hour-label', style: { top: `${i * hourHeight}px` } },
      wallClockText(`${String(i).padStart(2, '0')}:00`),
    ),
  );
  const columns = days.map((d) => {
    const timed = (placed.get(dayKey(d)) ?? []).filter((e) => !e.allDay);
    const place = lanes(timed);
    const col = h(
      'div',
      {
        class: `cal-column${dayKey(d) === today ? ' cal-today' : ''}`,
        dataset: { day: dayKey(d) },
        style: { height: `${24 * hourHeight}px` },
      },
      timed.map((e) => at.chip(e, d, timedBox(e, d, place.get(e)!))),
    );
    col.addEventListener('dblclick', (ev) => {
      if (ev.target !== col) return;
      at.newEvent(d, hourAt((ev as MouseEvent).offsetY));
    });
    return col;
  });
  const heads = days.map((d) =>
    h(
      'div',
      { class: `cal-column-head${dayKey(d) === today ? ' cal-today' : ''}` },
      h(
        'button',
        { type: 'button', class: 'cal-day-number', onClick: () => at.openDay(d) },
        d.toLocaleDateString([], { weekday: 'short', day: 'numeric' }),
      ),
      h(
        'div',
        { class: 'cal-allday-row', dataset: { day: dayKey(d) } },
        (placed.get(dayKey(d)) ?? []).filter((e) => e.allDay).map((e) => at.chip(e, d)),
      ),
    ),
  );
  const grid = h(
    'div',
    { class: 'cal-timegrid', style: { gridTemplateColumns: `56px repeat(${days.length}, 1fr)` } },
    h('div', { class: 'cal-hours', style: { height: `${24 * hourHeight}px` } }, hours),
    columns,
  );
  const scroller = h('div', { class: 'cal-scroll' }, grid);
  requestAnimationFrame(() => (scroller.scrollTop = 7 * hourHeight));
  return h(
    'div',
    { class: 'cal-week' },
    h(
      'div',
      { class: 'cal-heads', style: { gridTemplateColumns: `56px repeat(${days.length}, 1fr)` } },
      h('div'),
      heads,
    ),
    scroller,
  );
}

export function agendaView(at: Drawer, days: Date[], placed: Map<string, CalendarEvent[]>): HTMLElement {
  const filled = days.filter((d) => (placed.get(dayKey(d)) ?? []).length > 0);
  if (!filled.length) return h('p', { class: 'muted cal-empty' }, 'Nothing in the next 30 days.');
  return h(
    'div',
    { class: 'cal-agenda' },
    filled.map((d) =>
      h(
        'section',
        { class: 'cal-agenda-day', dataset: { day: dayKey(d) } },
        h('h2', { class: 'cal-agenda-date' }, dayTitle(d)),
        h(
          'ul',
          { class: 'list' },
          (placed.get(dayKey(d)) ?? []).map((e) => {
            const { start, end } = eventSpan(e);
            return h(
              'li',
              null,
              h('span', { class: 'cal-agenda-time' }, e.allDay ? 'All day' : `${clockText(start)}–${clockText(end)}`),
              h(
                'span',
                { class: 'grow' },
                at.chip(e, d),
                e.location ? h('span', { class: 'muted cal-agenda-where' }, e.location) : null,
              ),
              h('span', { class: 'muted' }, at.calendarName(e) ?? e.calendar),
            );
          }),
        ),
      ),
    ),
  );
}
