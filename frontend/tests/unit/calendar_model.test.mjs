import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

const ev = (over) => ({
  vault: 'v',
  calendar: 'home',
  id: 'e',
  path: 'Calendar/home/e.ics',
  summary: 's',
  allDay: false,
  rrule: null,
  alarms: [],
  ...over,
});

test('wall clocks in a zone and back, across both changes of offset', async () => {
  const { instantOf, wallIn } = await load('calendar/model.ts');
  // Zone rules from the system's tz database, as the window reads them.
  const cases = [
    ['2026-07-01', '09:00', 'Europe/Berlin', '2026-07-01T07:00:00.000Z'],
    ['2026-01-15', '09:00', 'Europe/Berlin', '2026-01-15T08:00:00.000Z'],
    ['2026-03-08', '01:30', 'America/New_York', '2026-03-08T06:30:00.000Z'],
    // 02:30 does not exist that night: read with the offset after the change.
    ['2026-03-08', '02:30', 'America/New_York', '2026-03-08T07:30:00.000Z'],
    ['2026-11-01', '01:30', 'America/New_York', '2026-11-01T05:30:00.000Z'],
    ['2026-12-31', '23:45', 'Asia/Kolkata', '2026-12-31T18:15:00.000Z'],
    ['2026-06-01', '00:00', 'UTC', '2026-06-01T00:00:00.000Z'],
  ];
  for (const [date, time, zone, utc] of cases) {
    assert.equal(instantOf(date, time, zone).toISOString(), utc, `${date} ${time} ${zone}`);
    if (time !== '02:30') assert.deepEqual(wallIn(new Date(utc), zone), { date, time }, `back ${utc} ${zone}`);
  }
});

test('a series start is read from the file, in its own zone', async () => {
  const { readFileStart } = await load('calendar/model.ts');
  const file = (lines) =>
    ['BEGIN:VCALENDAR', 'BEGIN:VEVENT', 'UID:x', ...lines, 'END:VEVENT', 'END:VCALENDAR', ''].join('\r\n');
  const zoned = readFileStart(file(['DTSTART;TZID=Europe/Berlin:20261216T090000', 'RRULE:FREQ=WEEKLY']));
  assert.equal(zoned.instant.toISOString(), '2026-12-16T08:00:00.000Z');
  assert.equal(zoned.zone, 'Europe/Berlin');
  assert.equal(readFileStart(file(['DTSTART:20261216T090000Z'])).instant.toISOString(), '2026-12-16T09:00:00.000Z');
  // Folded line, quoted parameter.
  assert.equal(readFileStart(file(['DTSTART;TZID="America/New_Y', ' ork":20260704T120000'])).zone, 'America/New_York');
  const day = readFileStart(file(['DTSTART;VALUE=DATE:20261224']));
  assert.equal(day.allDay, true);
  assert.equal(day.instant.getDate(), 24);
  // An unknown zone name reads as UTC rather than failing.
  assert.equal(
    readFileStart(file(['DTSTART;TZID=Custom Zone:20261216T090000'])).instant.toISOString(),
    '2026-12-16T09:00:00.000Z',
  );
  // The master, not an overridden occurrence before it.
  const two = [
    'BEGIN:VCALENDAR',
    'BEGIN:VEVENT',
    'UID:x',
    'RECURRENCE-ID:20261223T090000Z',
    'DTSTART:20261224T100000Z',
    'END:VEVENT',
    'BEGIN:VEVENT',
    'UID:x',
    'DTSTART:20261216T090000Z',
    'RRULE:FREQ=WEEKLY',
    'END:VEVENT',
    'END:VCALENDAR',
  ].join('\r\n');
  assert.equal(readFileStart(two).instant.toISOString(), '2026-12-16T09:00:00.000Z');
  assert.equal(readFileStart('not a calendar'), null);
  // A floating time on the clock of the zone the calendar reads it in; the series' own end.
  const floating = readFileStart(
    file(['DTSTART:20270615T090000', 'DTEND:20270615T093000', 'RRULE:FREQ=DAILY']),
    'America/New_York',
  );
  assert.equal(floating.instant.toISOString(), '2027-06-15T13:00:00.000Z');
  assert.equal(floating.end.toISOString(), '2027-06-15T13:30:00.000Z');
  assert.equal(floating.zone, null);
});

test('occurrences land on the days they cover, all-day ends being exclusive', async () => {
  const { placeByDay, viewDays, daysOf } = await load('calendar/model.ts');
  const week = viewDays('week', new Date(2026, 11, 16)); // Mon 14 … Sun 20
  assert.equal(week[0].getDate(), 14);
  assert.equal(viewDays('month', new Date(2026, 11, 16))[0].getDate(), 30); // Monday 30 November
  const keys = (e) => daysOf(ev(e), week).map((k) => k.slice(8));
  assert.deepEqual(keys({ allDay: true, start: '2026-12-15', end: '2026-12-16' }), ['15']);
  assert.deepEqual(keys({ allDay: true, start: '2026-12-15', end: '2026-12-18' }), ['15', '16', '17']);
  assert.deepEqual(keys({ allDay: true, start: '2026-12-19', end: '2026-12-19' }), ['19']);
  const local = (d, h) => new Date(2026, 11, d, h).toISOString();
  assert.deepEqual(keys({ start: local(16, 23), end: local(17, 1) }), ['16', '17']);
  assert.deepEqual(keys({ start: local(16, 10), end: local(17, 0) }), ['16']);
  assert.deepEqual(keys({ start: local(16, 10), end: local(16, 10) }), ['16']);
  assert.deepEqual(keys({ start: local(21, 10), end: local(21, 11) }), []);
  const placed = placeByDay(
    [
      ev({ id: 'b', start: local(16, 9), end: local(16, 10) }),
      ev({ id: 'a', allDay: true, start: '2026-12-16', end: '2026-12-17' }),
    ],
    week,
  );
  assert.deepEqual(
    placed.get('2026-12-16').map((e) => e.id),
    ['a', 'b'],
  );
});

test('overlapping events share the width of their cluster', async () => {
  const { lanes } = await load('calendar/model.ts');
  const at = (id, h1, h2) =>
    ev({ id, start: new Date(2026, 0, 5, h1).toISOString(), end: new Date(2026, 0, 5, h2).toISOString() });
  const list = [at('a', 9, 11), at('b', 10, 12), at('c', 11, 13), at('d', 14, 15)];
  const got = lanes(list);
  assert.deepEqual(
    list.map((e) => [e.id, got.get(e).lane, got.get(e).of]),
    [
      ['a', 0, 2],
      ['b', 1, 2],
      ['c', 0, 2],
      ['d', 0, 1],
    ],
  );
});

test('moving an occurrence moves its series by as much', async () => {
  const { movedRecord, repeatOf, ruleOf } = await load('calendar/model.ts');
  const occurrence = ev({
    start: '2026-12-23T09:00:00Z',
    end: '2026-12-23T10:30:00Z',
    rrule: 'FREQ=WEEKLY',
    summary: 'Standup',
    location: 'Room 2',
  });
  const series = new Date('2026-12-02T09:00:00Z');
  assert.deepEqual(movedRecord(occurrence, series, 86400000), {
    calendar: 'home',
    summary: 'Standup',
    allDay: false,
    start: '2026-12-03T09:00:00Z',
    end: '2026-12-03T10:30:00Z',
    rrule: 'FREQ=WEEKLY',
    location: 'Room 2',
  });
  const single = ev({ start: '2026-12-23T09:00:00Z', end: '2026-12-23T10:00:00Z' });
  assert.equal(movedRecord(single, null, -30 * 60000).start, '2026-12-23T08:30:00Z');
  const allDay = ev({ allDay: true, start: '2026-12-23', end: '2026-12-25' });
  assert.deepEqual(
    [movedRecord(allDay, null, 2 * 86400000).start, movedRecord(allDay, null, 2 * 86400000).end],
    ['2026-12-25', '2026-12-27'],
  );
  assert.deepEqual(repeatOf('FREQ=WEEKLY;COUNT=4'), { repeat: 'WEEKLY', count: '4', custom: '' });
  assert.deepEqual(repeatOf('FREQ=WEEKLY;BYDAY=MO,WE'), {
    repeat: 'custom',
    count: '',
    custom: 'FREQ=WEEKLY;BYDAY=MO,WE',
  });
  assert.equal(ruleOf('DAILY', '', ''), 'FREQ=DAILY');
  assert.equal(ruleOf('MONTHLY', '3', ''), 'FREQ=MONTHLY;COUNT=3');
  assert.equal(ruleOf('', '3', ''), null);
  assert.equal(ruleOf('custom', '', '  '), null);
});

test('a moved start takes the end along by as much', async () => {
  const { endFollowingStart } = await load('calendar/model.ts');
  const w = (date, time = '00:00') => ({ date, time });
  const cases = [
    // timed, in a zone: an hour-long meeting moved to the next morning
    [
      w('2026-12-29', '09:00'),
      w('2026-12-30', '08:30'),
      w('2026-12-29', '10:00'),
      'Europe/Berlin',
      false,
      w('2026-12-30', '09:30'),
    ],
    // across the spring change of clock: the length in hours is kept
    [
      w('2026-03-28', '23:00'),
      w('2026-03-29', '01:00'),
      w('2026-03-29', '00:00'),
      'Europe/Berlin',
      false,
      w('2026-03-29', '03:00'),
    ],
    // all day: three days moved by a week keep their days
    [w('2026-12-01'), w('2026-12-08'), w('2026-12-03'), 'UTC', true, w('2026-12-10')],
    // an end that cannot be read stays as it is
    [w('2026-12-01', '09:00'), w('2026-12-02', '09:00'), w('', '10:00'), 'UTC', false, w('', '10:00')],
  ];
  for (const [before, after, end, zone, allDay, want] of cases) {
    assert.deepEqual(endFollowingStart(before, after, end, zone, allDay), want, JSON.stringify([before, after, end]));
  }
});

test("a recurrence reads in the event dialog's words wherever it is shown", async () => {
  const { repeatText } = await load('calendar/model.ts');
  const cases = [
    ['FREQ=WEEKLY', 'Every week'],
    ['freq=daily', 'Every day'],
    ['FREQ=MONTHLY;COUNT=3', 'Every month, 3 times'],
    ['FREQ=YEARLY;COUNT=1', 'Every year, once'],
    ['FREQ=WEEKLY;BYDAY=MO,WE', 'FREQ=WEEKLY;BYDAY=MO,WE'],
    [null, 'Does not repeat'],
  ];
  for (const [rule, text] of cases) assert.equal(repeatText(rule), text, String(rule));
  const { hoverText } = await load('calendar/state.ts');
  const e = {
    vault: 'v',
    calendar: 'home',
    id: 'x',
    summary: 'Standup',
    allDay: false,
    start: '2026-12-23T09:00:00Z',
    end: '2026-12-23T10:00:00Z',
    rrule: 'FREQ=WEEKLY',
  };
  assert.match(hoverText(e, 'UTC'), /Repeats: Every week$/);
});

test("times read in the locale's one form, on the chips and the axis alike", async () => {
  const { clockText, wallClockText } = await load('calendar/model.ts');
  const locale = new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: '2-digit' });
  for (const [hh, mm] of [
    [0, 0],
    [9, 0],
    [13, 30],
    [23, 45],
  ]) {
    const d = new Date(2026, 11, 20, hh, mm);
    const text = clockText(d);
    assert.equal(text, locale.format(d).replace(/\s/g, '\u00a0'));
    assert.doesNotMatch(text, / /, 'a time does not break across lines');
    assert.equal(wallClockText(`${String(hh).padStart(2, '0')}:${String(mm).padStart(2, '0')}`), text);
  }
});
