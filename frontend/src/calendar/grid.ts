// Where things sit on the week and day views' time grid, and where a dragged event lands.
import type { CalendarEvent } from '../commands.gen';
import { addDays, eventSpan } from './model';

export const hourHeight = 40; // pixels of an hour in the week and day views

const quarter = 15 * 60000;

// A timed event's box in its day's column: cut at the day's ends, never thinner than a
// sliver, and side by side with the others of its cluster.
export function timedBox(
  e: CalendarEvent,
  day: Date,
  place: { lane: number; of: number },
): Partial<CSSStyleDeclaration> {
  const { start, end } = eventSpan(e);
  const dayStart = day.getTime();
  const dayEnd = addDays(day, 1).getTime();
  const from = Math.max(start.getTime(), dayStart);
  const to = Math.min(Math.max(end.getTime(), start.getTime() + quarter), dayEnd);
  return {
    position: 'absolute',
    top: `${((from - dayStart) / 3600000) * hourHeight}px`,
    height: `${Math.max(((to - from) / 3600000) * hourHeight, 16)}px`,
    left: `${(place.lane / place.of) * 100}%`,
    width: `${100 / place.of}%`,
  };
}

// The time of day a point `y` pixels down a column stands for, to the quarter hour.
export const minutesAt = (y: number): number => Math.round(((y / hourHeight) * 60) / 15) * 15;

// The hour a double click `y` pixels down a column makes a new event at.
export const hourAt = (y: number): number => Math.floor(y / hourHeight);

export interface DropTarget {
  day: string; // "YYYY-MM-DD"
  minutes: number | null; // on a time column: the time of day under the pointer
}

// A move of an occurrence as the user makes it: whole calendar days, then on a time column
// to a time of day (`at`, minutes after midnight, of its new start), then by a span of time.
export interface Move {
  days: number;
  at: number | null;
  ms: number;
}

// The move of an event grabbed on `grabbedDay` (and `grabOffset` pixels below its top, on a
// time column) let go over `target`: its top goes to the quarter hour under the pointer, less
// where it was held.
export function dropMove(e: CalendarEvent, grabbedDay: string, target: DropTarget, grabOffset: number): Move {
  const from = new Date(`${grabbedDay}T00:00:00`);
  const to = new Date(`${target.day}T00:00:00`);
  const days = Math.round((to.getTime() - from.getTime()) / 86400000);
  return { days, at: target.minutes !== null && !e.allDay ? target.minutes - minutesAt(grabOffset) : null, ms: 0 };
}

// How far a move shifts `origin`, the occurrence's own start or its series' start: by calendar
// days and times of day on the local clock, so that neither lands an hour off when a change
// of offset lies between, and the series' start by as much as the occurrence.
export function moveDelta(e: CalendarEvent, origin: Date, move: Move): number {
  let to = addDays(origin, move.days);
  if (move.at !== null && !e.allDay) {
    const { start } = eventSpan(e);
    const change = move.at - (start.getHours() * 60 + start.getMinutes());
    to = new Date(
      to.getFullYear(),
      to.getMonth(),
      to.getDate(),
      to.getHours(),
      to.getMinutes() + change,
      to.getSeconds(),
      to.getMilliseconds(),
    );
  }
  return to.getTime() - origin.getTime() + move.ms;
}
