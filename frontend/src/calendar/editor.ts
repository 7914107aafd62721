// The event dialog: title, all day, start and end in a chosen zone, recurrence, alarms,
// location and notes. Answers the record for calendar_put, "delete", or null.
import { h, replace, uid } from '../dom';
import { errorText } from '../errors';
import type { CalendarEvent, CalendarEventInput, CalendarInfo } from '../commands.gen';
import { openDialog } from '../shell';
import {
  addDays,
  beyondLastText,
  dayKey,
  endFollowingStart,
  eventRecord,
  eventSpan,
  instantOf,
  isBusyCalendar,
  lastEventDay,
  lastEventInstant,
  parseDay,
  repeatOf,
  ruleOf,
  utcText,
  wallIn,
  type Repeat,
} from './model';

export interface EditorInput {
  event: CalendarEvent | null; // null: a new event
  calendars: CalendarInfo[];
  calendarName: (c: CalendarInfo) => string;
  day: Date; // a new event's day
  hour?: number; // a new event's hour
  zone: string; // the zone its times are typed in
  // An existing series' own start and, when its file gives it, its end.
  seriesStart?: { instant: Date; allDay: boolean; end?: Date | null } | null;
  // Keeps the event; the dialog closes once it is kept, and a refusal is said in the dialog,
  // with what was typed still there.
  keep(result: EditorResult): Promise<void>;
}

export interface EditorResult {
  vault: string;
  record: CalendarEventInput;
}

const alarmChoices: [number, string][] = [
  [0, 'At the start'],
  [5, '5 minutes before'],
  [15, '15 minutes before'],
  [30, '30 minutes before'],
  [60, '1 hour before'],
  [1440, '1 day before'],
];

function zones(current: string): string[] {
  const list =
    (Intl as unknown as { supportedValuesOf?: (k: string) => string[] }).supportedValuesOf?.('timeZone') ?? [];
  const all = new Set(['UTC', ...list]);
  all.add(current);
  return [...all];
}

// A date typed as digits ("2026-12-29") as well as picked: the engine's own date field takes
// no typed digits in this window.
function dateInput(name: string, value: string): HTMLInputElement {
  return h('input', {
    class: 'input cal-date',
    type: 'text',
    name,
    value,
    inputmode: 'numeric',
    placeholder: 'YYYY-MM-DD',
    autocomplete: 'off',
    spellcheck: 'false',
  }) as HTMLInputElement;
}

// A real day written in full: "2026-02-30" is none.
function isDay(text: string): boolean {
  const d = parseDay(text);
  return !!d && /^\d{4}-\d{2}-\d{2}$/.test(text) && dayKey(d) === text;
}

function field(label: string, control: HTMLElement, extra?: HTMLElement | null): HTMLElement {
  const id = control.id || uid('ev');
  control.id = id;
  return h('div', { class: 'field' }, h('label', { class: 'label', for: id }, label), control, extra ?? null);
}

export function editEvent(input: EditorInput): Promise<EditorResult | 'delete' | null> {
  const e = input.event;
  const writable = input.calendars.filter((c) => !isBusyCalendar(c.id));
  return openDialog<EditorResult | 'delete' | null>(
    e ? 'Edit event' : 'New event',
    ({ body, close }) => {
      const error = h('p', { class: 'error-text', role: 'alert' });
      const title = h('input', {
        class: 'input',
        type: 'text',
        value: e?.summary ?? '',
        autofocus: true,
        name: 'summary',
      });
      const calendar = h(
        'select',
        { class: 'input', name: 'calendar', disabled: !!e },
        writable.map((c, i) => h('option', { value: String(i) }, input.calendarName(c))),
      );
      if (e) {
        const at = writable.findIndex((c) => c.vault === e.vault && c.id === e.calendar);
        if (at < 0) {
          calendar.append(h('option', { value: '-1' }, e.calendar));
          calendar.value = '-1';
        } else calendar.value = String(at);
      }
      const allDay = h('input', { type: 'checkbox', name: 'allDay', checked: e?.allDay ?? false });
      const zone = h(
        'select',
        { class: 'input', name: 'zone' },
        zones(input.zone).map((z) => h('option', { value: z }, z)),
      );
      zone.value = input.zone;

      // What the dialog opens with: the series' own start when it is known, so that saving
      // a series does not move it to the occurrence that was clicked.
      let start: Date;
      let end: Date;
      if (e) {
        const span = eventSpan(e);
        const origin =
          input.seriesStart && input.seriesStart.allDay === e.allDay ? input.seriesStart.instant : span.start;
        start = origin;
        // The series lasts as its own start and end say, not as the occurrence clicked.
        const seriesEnd = origin === input.seriesStart?.instant ? input.seriesStart.end : null;
        end = seriesEnd ?? new Date(origin.getTime() + (span.end.getTime() - span.start.getTime()));
      } else {
        start = new Date(input.day.getFullYear(), input.day.getMonth(), input.day.getDate(), input.hour ?? 9);
        end = new Date(start.getTime() + 3600000);
      }
      const startWall = e?.allDay ? { date: dayKey(start), time: '09:00' } : wallIn(start, input.zone);
      const endWall = e?.allDay ? { date: dayKey(addDays(end, -1)), time: '10:00' } : wallIn(end, input.zone);
      const startDate = dateInput('startDate', startWall.date);
      const startTime = h('input', { class: 'input', type: 'time', name: 'startTime', value: startWall.time });
      const endDate = dateInput('endDate', endWall.date);
      const endTime = h('input', { class: 'input', type: 'time', name: 'endTime', value: endWall.time });
      // A moved start takes the end along, so the event keeps its length.
      let startWas = { date: startDate.value, time: startTime.value };
      const startMoved = (): void => {
        const now = { date: startDate.value, time: startTime.value };
        if (!isDay(now.date) || (now.date === startWas.date && now.time === startWas.time)) return;
        const end = endFollowingStart(
          startWas,
          now,
          { date: endDate.value, time: endTime.value },
          zone.value,
          allDay.checked,
        );
        endDate.value = end.date;
        endTime.value = end.time;
        startWas = now;
      };
      for (const input of [startDate, startTime]) {
        input.addEventListener('change', startMoved);
        input.addEventListener('input', startMoved);
      }
      // Another zone shows the same instants on its own clock.
      let shownZone = input.zone;
      zone.addEventListener('change', () => {
        if (allDay.checked) return;
        const s = instantOf(startDate.value, startTime.value, shownZone);
        const en = instantOf(endDate.value, endTime.value, shownZone);
        shownZone = zone.value;
        const sw = wallIn(s, shownZone);
        const ew = wallIn(en, shownZone);
        startDate.value = sw.date;
        startTime.value = sw.time;
        endDate.value = ew.date;
        endTime.value = ew.time;
        startWas = { date: sw.date, time: sw.time };
      });

      const rule = repeatOf(e?.rrule);
      // An instance changed on its own repeats with its series: its rule is not its own to change.
      const override = !!e?.recurrenceId;
      const repeat = h(
        'select',
        { class: 'input', name: 'repeat' },
        [
          ['', 'Does not repeat'],
          ['DAILY', 'Every day'],
          ['WEEKLY', 'Every week'],
          ['MONTHLY', 'Every month'],
          ['YEARLY', 'Every year'],
          ['custom', 'Custom rule'],
        ].map(([v, t]) => h('option', { value: v! }, t!)),
      );
      repeat.value = rule.repeat;
      repeat.disabled = override;
      const count = h('input', {
        class: 'input input-small',
        type: 'number',
        min: '1',
        name: 'count',
        value: rule.count,
        placeholder: 'always',
      });
      const custom = h('input', {
        class: 'input',
        type: 'text',
        name: 'rrule',
        value: rule.custom,
        placeholder: 'FREQ=WEEKLY;BYDAY=MO,WE',
      });
      const countField = field('Times (empty: no end)', count);
      const customField = field('Rule', custom);

      const alarms = h('ul', { class: 'cal-alarms' });
      const addAlarm = (minutes: number, action = 'DISPLAY'): void => {
        const choice = h('select', { class: 'input', 'aria-label': 'Reminder', dataset: { action } });
        const known = alarmChoices.some(([m]) => m === minutes);
        const own = minutes < 0 ? `${-minutes} minutes after the start` : `${minutes} minutes before`;
        for (const [m, t] of known ? alarmChoices : [...alarmChoices, [minutes, own] as [number, string]])
          choice.append(h('option', { value: String(m) }, t));
        choice.value = String(minutes);
        const item = h(
          'li',
          { class: 'row' },
          choice,
          h('button', { type: 'button', class: 'button', onClick: () => item.remove() }, 'Remove'),
        );
        alarms.append(item);
      };
      for (const a of e?.alarms ?? []) addAlarm(a.triggerMinutes, a.action);
      const alarmsNow = (): { action: string; triggerMinutes: number }[] =>
        [...alarms.querySelectorAll('select')].map((c) => ({
          action: (c as HTMLSelectElement).dataset.action ?? 'DISPLAY',
          triggerMinutes: Number((c as HTMLSelectElement).value),
        }));
      const alarmsListed = JSON.stringify(alarmsNow());

      const location = h('input', { class: 'input', type: 'text', name: 'location', value: e?.location ?? '' });
      const notes = h('textarea', { class: 'input', name: 'description', rows: 3 });
      notes.value = e?.description ?? '';

      const timeRow = h('div', { class: 'cal-times' });
      const paintTimes = (): void => {
        const timed = !allDay.checked;
        startTime.hidden = !timed;
        endTime.hidden = !timed;
        zone.disabled = !timed;
        countField.hidden = repeat.value === '' || repeat.value === 'custom';
        customField.hidden = repeat.value !== 'custom';
      };
      allDay.addEventListener('change', paintTimes);
      repeat.addEventListener('change', paintTimes);
      replace(
        timeRow,
        h(
          'div',
          { class: 'cal-time' },
          h('span', { class: 'label' }, 'Starts'),
          h('div', { class: 'row' }, startDate, startTime),
        ),
        h(
          'div',
          { class: 'cal-time' },
          h('span', { class: 'label' }, 'Ends'),
          h('div', { class: 'row' }, endDate, endTime),
        ),
      );
      startDate.setAttribute('aria-label', 'Start date');
      startTime.setAttribute('aria-label', 'Start time');
      endDate.setAttribute('aria-label', 'End date');
      endTime.setAttribute('aria-label', 'End time');

      // A problem is said beside what it is about, in view, with the caret there.
      const problem = (text: string, near: HTMLElement, focus: HTMLElement): void => {
        near.after(error);
        error.textContent = text;
        error.scrollIntoView({ block: 'nearest' });
        focus.focus();
      };
      const saveButton = h('button', { type: 'submit', class: 'button primary' }, 'Save') as HTMLButtonElement;
      // A time the program refuses names the value it read: it is said beside the times,
      // with the caret in the date it came from.
      const refused = (failure: unknown, start: string, end: string): void => {
        const text = errorText(failure);
        const said = (value: string): boolean => text.includes(`bad time ${value}:`);
        if (said(end) && !said(start)) return problem(`The end cannot be saved: ${text}`, timeRow, endDate);
        if (said(start)) return problem(`The start cannot be saved: ${text}`, timeRow, startDate);
        problem(`The event was not saved: ${text}`, notes.parentElement!, saveButton);
      };
      // A date past the last one an event can take is said as that limit, not as a bad date.
      const pastLast = (text: string): boolean => /^\d{5,}-\d{2}-\d{2}$/.test(text);
      // The record the fields make, or the problem to say.
      const recordNow = (): { record: CalendarEventInput; s: string; en: string } | { problem: () => void } => {
        const chosen = e ? null : writable[Number(calendar.value)];
        const say = (text: string, near: HTMLElement, focus: HTMLElement) => ({
          problem: () => problem(text, near, focus),
        });
        if (!e && !chosen) return say('Create a calendar first.', calendar.parentElement!, calendar);
        if (!title.value.trim()) return say('Give the event a title.', title, title);
        for (const input of [startDate, endDate]) input.value = input.value.trim();
        for (const [input, which] of [
          [startDate, 'start'],
          [endDate, 'end'],
        ] as const) {
          if (pastLast(input.value)) return say(beyondLastText(allDay.checked, zone.value), timeRow, input);
          if (!isDay(input.value))
            return say(`Give the ${which} date as year-month-day, such as 2026-12-29.`, timeRow, input);
        }
        let s: string;
        let en: string;
        if (allDay.checked) {
          s = startDate.value;
          // The last day shown is the last day of the event; the record's end is the day after.
          en = dayKey(addDays(parseDay(endDate.value)!, 1));
          // Both dates are four-digit years here, so they compare as text; the day after
          // the last one may not be (10000-01-01).
          if (endDate.value < startDate.value) return say('The event ends before it starts.', timeRow, endDate);
          if (endDate.value > lastEventDay) return say(beyondLastText(true, zone.value), timeRow, endDate);
        } else {
          const a = instantOf(startDate.value, startTime.value, zone.value);
          const b = instantOf(endDate.value, endTime.value, zone.value);
          if (b < a) return say('The event ends before it starts.', timeRow, endDate);
          if (b > lastEventInstant) return say(beyondLastText(false, zone.value), timeRow, endDate);
          s = utcText(a);
          en = utcText(b);
        }
        const given = alarmsNow();
        const record = eventRecord({
          calendar: e ? e.calendar : chosen!.id,
          summary: title.value,
          allDay: allDay.checked,
          start: s,
          end: en,
          rrule: override ? null : ruleOf(repeat.value as Repeat, count.value, custom.value),
          location: location.value,
          description: notes.value,
          // Reminders left as they were listed go unsaid, so the file keeps its own.
          alarms: e && JSON.stringify(given) === alarmsListed ? undefined : given,
          timeZone: allDay.checked ? undefined : zone.value,
          recurrenceId: e?.recurrenceId,
        });
        return { record, s, en };
      };
      // What the dialog opened with: saved unchanged, the event is not written at all.
      const opened = e ? recordNow() : null;
      const openedText = opened && 'record' in opened ? JSON.stringify(opened.record) : null;
      const save = async (): Promise<void> => {
        if (saveButton.disabled) return;
        const made = recordNow();
        if ('problem' in made) return made.problem();
        const { record, s, en } = made;
        if (openedText !== null && JSON.stringify(record) === openedText) return close(null);
        const result = { vault: e ? e.vault : writable[Number(calendar.value)]!.vault, record };
        saveButton.disabled = true;
        try {
          await input.keep(result);
        } catch (failure) {
          return refused(failure, s, en);
        } finally {
          saveButton.disabled = false;
        }
        close(result);
      };

      body.append(
        h(
          'form',
          {
            class: 'cal-editor',
            onSubmit: (ev: Event) => {
              ev.preventDefault();
              void save();
            },
            // A problem fixed is no longer said.
            onInput: () => void (error.textContent = ''),
            onChange: () => void (error.textContent = ''),
          },
          field('Title', title),
          h(
            'div',
            { class: 'cal-pair' },
            field('Calendar', calendar),
            field('Time zone', zone, h('p', { class: 'hint' }, 'The times are read in this zone.')),
          ),
          h('label', { class: 'row cal-check' }, allDay, 'All day'),
          timeRow,
          h('div', { class: 'cal-pair' }, field('Repeats', repeat), h('div', null, countField, customField)),
          h(
            'div',
            { class: 'field' },
            h('span', { class: 'label' }, 'Reminders'),
            alarms,
            h('button', { type: 'button', class: 'button', onClick: () => addAlarm(15) }, 'Add a reminder'),
          ),
          field('Location', location),
          field('Notes', notes),
          error,
          h(
            'div',
            { class: 'dialog-actions' },
            e
              ? h(
                  'button',
                  { type: 'button', class: 'button danger cal-delete', onClick: () => close('delete') },
                  'Delete',
                )
              : null,
            h('span', { class: 'status-spacer' }),
            h('button', { type: 'button', class: 'button', onClick: () => close(null) }, 'Cancel'),
            saveButton,
          ),
        ),
      );
      paintTimes();
    },
    null,
    { wide: true },
  );
}
