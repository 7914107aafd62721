// What the calendar screen shows, as a record, and the changes made to it: the view and its
// day, the calendars, the occurrences read for the range, and which answer is awaited. The
// page draws the record; nothing here touches the page or calls the program.
import type { CalendarEvent, CalendarInfo } from '../commands.gen';
import type { Move } from './grid';
import {
  addDays,
  calendarKey,
  clockText,
  eventSpan,
  isBusyCalendar,
  repeatText,
  startOfDay,
  stepAnchor,
  utcText,
  viewDays,
  type ViewKind,
} from './model';

export interface CalendarView {
  kind: ViewKind;
  anchor: Date; // local midnight of the day the view is about
}

export interface CalendarState {
  view: CalendarView;
  calendars: CalendarInfo[];
  events: CalendarEvent[];
  // The ticket of the newest calendar_events call; an answer to an older one is dropped.
  asked: number;
  loading: boolean;
}

export const initialState = (view: CalendarView): CalendarState => ({
  view,
  calendars: [],
  events: [],
  asked: 0,
  loading: false,
});

// Navigation --------------------------------------------------------------------------------

export const goTo = (s: CalendarState, anchor: Date): CalendarState => ({
  ...s,
  view: { kind: s.view.kind, anchor: startOfDay(anchor) },
});

export const stepped = (s: CalendarState, n: number): CalendarState =>
  goTo(s, stepAnchor(s.view.kind, s.view.anchor, n));

export const withKind = (s: CalendarState, kind: ViewKind): CalendarState =>
  goTo({ ...s, view: { kind, anchor: s.view.anchor } }, s.view.anchor);

// A day's number or its "+n more" opens that day alone.
export const dayOpened = (s: CalendarState, day: Date): CalendarState =>
  goTo({ ...s, view: { kind: 'day', anchor: s.view.anchor } }, day);

// Loading -----------------------------------------------------------------------------------

// The range calendar_events is asked for: a day on each side of the view, since occurrences
// are cut at local midnights and the command's range is in UTC.
export function eventRange(view: CalendarView): { from: string; to: string } {
  const days = viewDays(view.kind, view.anchor);
  return { from: utcText(addDays(days[0]!, -1)), to: utcText(addDays(days[days.length - 1]!, 2)) };
}

export const eventsAsked = (s: CalendarState): CalendarState => ({ ...s, asked: s.asked + 1, loading: true });

export const isNewest = (s: CalendarState, ticket: number): boolean => ticket === s.asked;

// The answer to the call with `ticket`; an older call's answer changes nothing. A server-held
// vault's rows are the server's own, so a row without its start is left out.
export function eventsArrived(s: CalendarState, ticket: number, rows: CalendarEvent[]): CalendarState {
  if (!isNewest(s, ticket)) return s;
  const events = Array.isArray(rows) ? rows.filter((r) => !!r && typeof r.start === 'string') : [];
  return { ...s, events };
}

export const eventsSettled = (s: CalendarState, ticket: number): CalendarState =>
  isNewest(s, ticket) ? { ...s, loading: false } : s;

export const calendarsArrived = (s: CalendarState, rows: CalendarInfo[]): CalendarState => ({
  ...s,
  calendars: Array.isArray(rows) ? rows : [],
});

// Hidden calendars ---------------------------------------------------------------------------

// The hidden calendars' keys as the settings hold them; anything else there counts as none.
export function hiddenKeys(setting: unknown): string[] {
  return Array.isArray(setting) ? setting.filter((x): x is string => typeof x === 'string') : [];
}

export function withHidden(hidden: string[], key: string, hide: boolean): string[] {
  const list = hidden.filter((k) => k !== key);
  if (hide) list.push(key);
  return list;
}

export function visibleEvents(s: CalendarState, hidden: string[]): CalendarEvent[] {
  const off = new Set(hidden);
  return s.events.filter((e) => !off.has(calendarKey(e)));
}

// Reading the record ------------------------------------------------------------------------

export const calendarOf = (s: CalendarState, e: { vault: string; calendar: string }): CalendarInfo | undefined =>
  s.calendars.find((c) => c.vault === e.vault && c.id === e.calendar);

export const colorOf = (s: CalendarState, e: { vault: string; calendar: string }): string =>
  calendarOf(s, e)?.color ?? 'var(--accent)';

// An event goes into a calendar the user can write to; free/busy ones are not.
export const canWriteEvents = (s: CalendarState): boolean => s.calendars.some((c) => !isBusyCalendar(c.id));

// The calendars by vault, in the order they came.
export function calendarsByVault(calendars: CalendarInfo[]): [string, CalendarInfo[]][] {
  const byVault = new Map<string, CalendarInfo[]>();
  for (const c of calendars) byVault.set(c.vault, [...(byVault.get(c.vault) ?? []), c]);
  return [...byVault];
}

// The colour picker only takes "#rrggbb".
export const pickerColor = (color: string | undefined): string =>
  color && /^#[0-9a-f]{6}$/i.test(color) ? color : '#3b5bdb';

export function hoverText(e: CalendarEvent, zone: string): string {
  const { start, end } = eventSpan(e);
  const when = e.allDay ? 'All day' : `${clockText(start)}–${clockText(end)} (${zone})`;
  return [e.summary, when, e.location ? `At ${e.location}` : '', e.rrule ? `Repeats: ${repeatText(e.rrule)}` : '']
    .filter(Boolean)
    .join('\n');
}

export const monthTitle = (d: Date): string => d.toLocaleDateString([], { month: 'long', year: 'numeric' });
export const dayTitle = (d: Date): string =>
  d.toLocaleDateString([], { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });

export function viewTitle(view: CalendarView): string {
  if (view.kind === 'month') return monthTitle(view.anchor);
  if (view.kind === 'day') return dayTitle(view.anchor);
  const days = viewDays(view.kind, view.anchor);
  return `${days[0]!.toLocaleDateString([], { day: 'numeric', month: 'short' })} – ${days[days.length - 1]!.toLocaleDateString([], { day: 'numeric', month: 'short', year: 'numeric' })}`;
}

// Keys --------------------------------------------------------------------------------------

export type ScreenAction = { go: 'today' } | { go: 'new' } | { view: ViewKind } | { step: number };

// The screen's own keys, when nothing else takes them.
export const screenKeys: Readonly<Record<string, ScreenAction>> = {
  t: { go: 'today' },
  n: { go: 'new' },
  m: { view: 'month' },
  w: { view: 'week' },
  d: { view: 'day' },
  a: { view: 'agenda' },
  PageUp: { step: -1 },
  PageDown: { step: 1 },
};

export type ChipAction = { move: Move } | { delete: true };

// A focused event's keys: Alt and an arrow move it a day (left, right) or, timed, a quarter
// of an hour (up, down); Delete deletes it.
export function chipAction(key: { key: string; altKey: boolean }, allDay: boolean): ChipAction | null {
  if (key.altKey && (key.key === 'ArrowLeft' || key.key === 'ArrowRight'))
    return { move: { days: key.key === 'ArrowLeft' ? -1 : 1, at: null, ms: 0 } };
  if (key.altKey && !allDay && (key.key === 'ArrowUp' || key.key === 'ArrowDown'))
    return { move: { days: 0, at: null, ms: (key.key === 'ArrowUp' ? -1 : 1) * 15 * 60000 } };
  if (key.key === 'Delete') return { delete: true };
  return null;
}

// One change of the screen and the parts it draws again ---------------------------------------

// `busy` is the body's mark while an answer is awaited.
export type CalendarPart = 'toolbar' | 'side' | 'body' | 'busy';

export type CalendarAction =
  | { type: 'today'; now: Date }
  | { type: 'stepped'; n: number }
  | { type: 'kind'; kind: ViewKind }
  | { type: 'dayOpened'; day: Date }
  | { type: 'eventsAsked' }
  | { type: 'eventsArrived'; ticket: number; rows: CalendarEvent[] }
  | { type: 'eventsSettled'; ticket: number }
  // The calendars as listed; `also` names what else the caller's change touched.
  | { type: 'calendarsArrived'; rows: CalendarInfo[]; also?: readonly CalendarPart[] }
  // Which calendars are hidden is a setting, outside the record: only the drawing follows.
  | { type: 'hiddenChanged' };

export interface CalendarStep {
  state: CalendarState;
  paint: readonly CalendarPart[];
}

export function step(s: CalendarState, a: CalendarAction): CalendarStep {
  switch (a.type) {
    case 'today':
      return { state: goTo(s, a.now), paint: ['toolbar'] };
    case 'stepped':
      return { state: stepped(s, a.n), paint: ['toolbar'] };
    case 'kind':
      return { state: withKind(s, a.kind), paint: ['toolbar'] };
    case 'dayOpened':
      return { state: dayOpened(s, a.day), paint: ['toolbar'] };
    case 'eventsAsked':
      return { state: eventsAsked(s), paint: ['busy'] };
    case 'eventsArrived':
      return { state: eventsArrived(s, a.ticket, a.rows), paint: ['body'] };
    case 'eventsSettled':
      return { state: eventsSettled(s, a.ticket), paint: ['busy'] };
    case 'calendarsArrived':
      return { state: calendarsArrived(s, a.rows), paint: ['side', ...(a.also ?? []).filter((p) => p !== 'side')] };
    case 'hiddenChanged':
      return { state: s, paint: ['side', 'body'] };
  }
}
