// The calendar's logic without the page: days and ranges in local time, wall times in a
// named zone, where events fall in a view, and the event record calendar_put reads.
import type { CalendarEvent, CalendarEventInput } from '../commands.gen';

export const calendarKey = (
  c: { vault: string; calendar?: string; id?: string },
  id = c.calendar ?? c.id ?? '',
): string => `${c.vault}/${id}`;

// The free/busy calendar of a vault, or of a shared folder in it.
export const isBusyCalendar = (id: string): boolean => id === 'Busy' || id.endsWith('~Busy');

// Days --------------------------------------------------------------------------------------

const pad = (n: number, w = 2): string => String(n).padStart(w, '0');

export function startOfDay(d: Date): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate());
}

export function addDays(d: Date, n: number): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n, d.getHours(), d.getMinutes(), d.getSeconds());
}

// Weeks start on Monday.
export function startOfWeek(d: Date): Date {
  const day = startOfDay(d);
  return addDays(day, -((day.getDay() + 6) % 7));
}

export function dayKey(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function parseDay(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : null;
}

export type ViewKind = 'month' | 'week' | 'day' | 'agenda';

// The days a view shows around its anchor: six full weeks for a month, seven days, one day,
// or the agenda's thirty days from the anchor on.
export function viewDays(kind: ViewKind, anchor: Date): Date[] {
  let first: Date;
  let count: number;
  if (kind === 'month') {
    first = startOfWeek(new Date(anchor.getFullYear(), anchor.getMonth(), 1));
    count = 42;
  } else if (kind === 'week') {
    first = startOfWeek(anchor);
    count = 7;
  } else if (kind === 'day') {
    first = startOfDay(anchor);
    count = 1;
  } else {
    first = startOfDay(anchor);
    count = 30;
  }
  return Array.from({ length: count }, (_, i) => addDays(first, i));
}

// The anchor one step on (or back): a month, a week, a day, or the agenda's thirty days.
export function stepAnchor(kind: ViewKind, anchor: Date, step: number): Date {
  if (kind === 'month') return new Date(anchor.getFullYear(), anchor.getMonth() + step, 1);
  return addDays(startOfDay(anchor), step * (kind === 'week' ? 7 : kind === 'day' ? 1 : 30));
}

// Local instants of an occurrence; an all-day end is exclusive, and an end not after the
// start counts as the start's own day (or instant).
export function eventSpan(e: Pick<CalendarEvent, 'start' | 'end' | 'allDay'>): { start: Date; end: Date } {
  if (e.allDay) {
    const start = parseDay(e.start) ?? new Date(NaN);
    let end = parseDay(e.end) ?? addDays(start, 1);
    if (end <= start) end = addDays(start, 1);
    return { start, end };
  }
  const start = new Date(e.start);
  let end = new Date(e.end);
  if (!(end > start)) end = new Date(start.getTime());
  return { start, end };
}

// The days (keys) an occurrence shows on, among the given ones.
export function daysOf(e: CalendarEvent, days: Date[]): string[] {
  const { start, end } = eventSpan(e);
  const out: string[] = [];
  for (const d of days) {
    const from = d.getTime();
    const to = addDays(d, 1).getTime();
    const s = start.getTime();
    const en = end.getTime();
    if (s < to && (en > from || (s >= from && s < to))) out.push(dayKey(d));
  }
  return out;
}

export function placeByDay(events: CalendarEvent[], days: Date[]): Map<string, CalendarEvent[]> {
  const map = new Map<string, CalendarEvent[]>(days.map((d) => [dayKey(d), []]));
  for (const e of events) for (const k of daysOf(e, days)) map.get(k)!.push(e);
  // All-day first, then by start.
  for (const list of map.values())
    list.sort(
      (a, b) => Number(b.allDay) - Number(a.allDay) || eventSpan(a).start.getTime() - eventSpan(b).start.getTime(),
    );
  return map;
}

// Side-by-side lanes for the timed events of one day: each event gets the first lane free
// at its start, and the number of lanes of its cluster of overlapping events.
export function lanes(events: CalendarEvent[]): Map<CalendarEvent, { lane: number; of: number }> {
  const sorted = [...events].sort((a, b) => eventSpan(a).start.getTime() - eventSpan(b).start.getTime());
  const out = new Map<CalendarEvent, { lane: number; of: number }>();
  let cluster: CalendarEvent[] = [];
  let laneEnds: number[] = [];
  let clusterEnd = -Infinity;
  const close = (): void => {
    for (const e of cluster) out.get(e)!.of = laneEnds.length;
    cluster = [];
    laneEnds = [];
  };
  for (const e of sorted) {
    const { start, end } = eventSpan(e);
    // A zero-length event still takes a sliver of room.
    const s = start.getTime();
    const en = Math.max(end.getTime(), s + 15 * 60000);
    if (s >= clusterEnd) close();
    let lane = laneEnds.findIndex((t) => t <= s);
    if (lane < 0) {
      lane = laneEnds.length;
      laneEnds.push(en);
    } else laneEnds[lane] = en;
    out.set(e, { lane, of: 1 });
    cluster.push(e);
    clusterEnd = Math.max(clusterEnd, en);
  }
  close();
  return out;
}

// Zones ------------------------------------------------------------------------------------

const formatters = new Map<string, Intl.DateTimeFormat>();
function formatter(zone: string): Intl.DateTimeFormat {
  let f = formatters.get(zone);
  if (!f) {
    f = new Intl.DateTimeFormat('en-US', {
      timeZone: zone,
      hourCycle: 'h23',
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
    });
    formatters.set(zone, f);
  }
  return f;
}

export function isZone(zone: string): boolean {
  try {
    formatter(zone);
    return true;
  } catch {
    return false;
  }
}

function partsIn(instant: Date, zone: string): Record<string, string> {
  const parts: Record<string, string> = {};
  for (const p of formatter(zone).formatToParts(instant)) parts[p.type] = p.value;
  return parts;
}

// The wall clock of an instant in a zone.
export function wallIn(instant: Date, zone: string): { date: string; time: string } {
  const p = partsIn(instant, zone);
  return { date: `${p.year}-${p.month}-${p.day}`, time: `${p.hour}:${p.minute}` };
}

// How far the zone's clock is ahead of UTC at an instant.
function offsetMs(instant: number, zone: string): number {
  const p = partsIn(new Date(instant), zone);
  const wall = Date.UTC(
    Number(p.year),
    Number(p.month) - 1,
    Number(p.day),
    Number(p.hour),
    Number(p.minute),
    Number(p.second),
  );
  return wall - Math.floor(instant / 1000) * 1000;
}

// The instant a wall clock ("2026-03-29", "02:30") reads in a zone. A time skipped by a
// change of offset is read with the offset before it, so it lands after the change.
export function instantOf(date: string, time: string, zone: string): Date {
  const [y, mo, d] = date.split('-').map(Number) as [number, number, number];
  const [h, mi] = (time || '00:00').split(':').map(Number) as [number, number];
  const wall = Date.UTC(y, mo - 1, d, h, mi);
  const first = wall - offsetMs(wall, zone);
  const second = wall - offsetMs(first, zone);
  const reads = (t: number): boolean => {
    const w = wallIn(new Date(t), zone);
    return w.date === date && w.time === (time || '00:00').slice(0, 5);
  };
  // A repeated wall time is its first reading; a skipped one the later candidate.
  const candidates = [first, second].sort((a, b) => a - b);
  return new Date(candidates.find(reads) ?? candidates[1]!);
}

// Where the end goes when the start moves from `before` to `after`: as far along, so that
// the event keeps its length (all day: its days). An end that cannot be read stays.
export function endFollowingStart(
  before: { date: string; time: string },
  after: { date: string; time: string },
  end: { date: string; time: string },
  zone: string,
  allDay: boolean,
): { date: string; time: string } {
  if (!parseDay(before.date) || !parseDay(after.date) || !parseDay(end.date)) return end;
  if (allDay) {
    const days = Math.round((parseDay(after.date)!.getTime() - parseDay(before.date)!.getTime()) / 86400000);
    return { date: dayKey(addDays(parseDay(end.date)!, days)), time: end.time };
  }
  const moved = instantOf(after.date, after.time, zone).getTime() - instantOf(before.date, before.time, zone).getTime();
  return wallIn(new Date(instantOf(end.date, end.time, zone).getTime() + moved), zone);
}

// The program's dates end with 9999: an all-day event's end (the day after its last) is at
// most 9999-12-31, a timed event ends at the latest in its last second.
export const lastEventDay = '9999-12-30';
export const lastEventInstant = new Date(Date.UTC(9999, 11, 31, 23, 59, 59));

// The limit in words, beside the date that passes it.
export function beyondLastText(allDay: boolean, zone: string): string {
  if (allDay) {
    const day = new Intl.DateTimeFormat(undefined, { dateStyle: 'long' }).format(parseDay(lastEventDay)!);
    return `The last day an event can take is ${day}.`;
  }
  const at = new Intl.DateTimeFormat(undefined, { dateStyle: 'long', timeStyle: 'short', timeZone: zone });
  return `An event can end at the latest on ${at.format(lastEventInstant)}.`;
}

export function utcText(d: Date): string {
  return d.toISOString().replace(/\.\d{3}Z$/, 'Z');
}

// The start an event file gives its series, read from its DTSTART: a date, a UTC time, a
// wall time in a named zone, or a floating time (read in `floating`, the zone the calendar
// reads it in), with the end its DTEND gives, if any.
export interface FileStart {
  allDay: boolean;
  instant: Date; // for a date: local midnight of that date
  zone: string | null; // the TZID, when it names a zone
  end?: Date | null; // a timed series' own end
}

export function readFileStart(ics: string, floating = 'UTC', property = 'DTSTART'): FileStart | null {
  const unfolded = ics.replace(/\r?\n[ \t]/g, '');
  // The series' own start: the first item without a RECURRENCE-ID.
  const blocks = unfolded.split(/\r?\nBEGIN:(?:VEVENT|VTODO)\r?\n/).slice(1);
  const master = blocks.find((b) => !/^RECURRENCE-ID[;:]/m.test(b)) ?? blocks[0];
  if (!master) return null;
  const line = new RegExp(`^${property}((?:;[^:\\r\\n]*)?):([0-9TZ]+)\\s*$`, 'm').exec(master);
  if (!line) return null;
  const params = line[1] ?? '';
  const value = line[2] ?? '';
  const m = /^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})(Z?))?$/.exec(value);
  if (!m) return null;
  const date = `${m[1]}-${m[2]}-${m[3]}`;
  if (!m[4]) return { allDay: true, instant: parseDay(date)!, zone: null };
  const time = `${m[4]}:${m[5]}`;
  const seconds = Number(m[6]) * 1000;
  const end = property === 'DTSTART' ? (readFileStart(ics, floating, 'DTEND')?.instant ?? null) : null;
  if (m[7] === 'Z')
    return { allDay: false, instant: new Date(Date.parse(`${date}T${time}:00Z`) + seconds), zone: null, end };
  const tzid = /;TZID=("?)([^";:]+)\1/i.exec(params)?.[2] ?? null;
  const zone = tzid && isZone(tzid) ? tzid : null;
  return {
    allDay: false,
    instant: new Date(instantOf(date, time, zone ?? (tzid ? 'UTC' : floating)).getTime() + seconds),
    zone,
    end,
  };
}

// Recurrence ---------------------------------------------------------------------------------

export { repeatOf, ruleOf, repeatText, type Repeat } from '../repeats';

// Records for calendar_put -------------------------------------------------------------------

export interface EventFields {
  calendar: string;
  summary: string;
  allDay: boolean;
  start: string;
  end: string;
  rrule: string | null;
  location?: string;
  description?: string;
  alarms?: { action: string; triggerMinutes: number }[];
  // The zone the times were read in: a repeating event keeps its hour there.
  timeZone?: string;
  // The instance changed on its own that the fields are for.
  recurrenceId?: string;
}

// The record calendar_put reads; empty texts are left out, a missing rule drops the rule.
export function eventRecord(f: EventFields): CalendarEventInput {
  const out: CalendarEventInput = {
    calendar: f.calendar,
    summary: f.summary,
    allDay: f.allDay,
    start: f.start,
    end: f.end,
  };
  if (f.rrule) out.rrule = f.rrule;
  if (f.location?.trim()) out.location = f.location;
  if (f.description?.trim()) out.description = f.description;
  if (f.alarms) out.alarms = f.alarms;
  if (f.timeZone) out.timeZone = f.timeZone;
  if (f.recurrenceId) out.recurrenceId = f.recurrenceId;
  return out;
}

// An occurrence moved by `ms` (timed) or `days` (all day): the series' own start (from its
// file) moves by as much, so every occurrence keeps its place relative to the others.
export function movedRecord(e: CalendarEvent, seriesStart: Date | null, deltaMs: number): CalendarEventInput {
  const { start, end } = eventSpan(e);
  const origin = seriesStart ?? start;
  const length = end.getTime() - start.getTime();
  const base = {
    calendar: e.calendar,
    summary: e.summary,
    rrule: e.recurrenceId ? null : e.rrule,
    location: e.location,
    description: e.description,
    recurrenceId: e.recurrenceId,
  };
  if (e.allDay) {
    const days = Math.round(deltaMs / 86400000);
    const newStart = addDays(startOfDay(origin), days);
    const spanDays = Math.max(1, Math.round(length / 86400000));
    return eventRecord({ ...base, allDay: true, start: dayKey(newStart), end: dayKey(addDays(newStart, spanDays)) });
  }
  const newStart = new Date(origin.getTime() + deltaMs);
  return eventRecord({
    ...base,
    allDay: false,
    start: utcText(newStart),
    end: utcText(new Date(newStart.getTime() + length)),
  });
}

// Clock times in the locale's own form (12- or 24-hour), the same on chips, in the agenda, on
// the hour axis and in the event dialog. Spaces do not break: "9:00 AM" stays on one line.
const clock = new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: '2-digit' });

export function clockText(d: Date): string {
  return clock.format(d).replace(/\s/g, '\u00a0');
}

// "HH:MM" read as a time of day, for the dialog's choices (the date only carries it).
export function wallClockText(time: string): string {
  const [hh, mm] = time.split(':').map(Number) as [number, number];
  return clockText(new Date(2000, 0, 1, hh || 0, mm || 0));
}
