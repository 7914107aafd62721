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

// Runs `fn` with the process in another zone, whose rules come from the system's tz database.
async function inZone(zone, fn) {
  const before = process.env.TZ;
  process.env.TZ = zone;
  try {
    await fn();
  } finally {
    if (before === undefined) delete process.env.TZ;
    else process.env.TZ = before;
  }
}

const wall = (d) =>
  `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')} ${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;

test('a moved event keeps its clock across a change of offset, and its series moves by as much', async () => {
  const { dropMove, moveDelta, hourHeight } = await load('calendar/grid.ts');
  const { chipAction } = await load('calendar/state.ts');
  await inZone('Europe/Berlin', async () => {
    // 29 March 2026 has 23 hours in Berlin, 25 October 25.
    const cases = [
      // [start (local), grabbed day, drop target, grab offset in px, the start it gets]
      [new Date(2026, 2, 28, 9, 0), '2026-03-28', { day: '2026-03-29', minutes: null }, 0, '2026-03-29 09:00'],
      [new Date(2026, 2, 30, 9, 0), '2026-03-30', { day: '2026-03-27', minutes: null }, 0, '2026-03-27 09:00'],
      [new Date(2026, 9, 24, 18, 15), '2026-10-24', { day: '2026-10-26', minutes: null }, 0, '2026-10-26 18:15'],
      // On a time column: the event's top goes where the pointer is, less where it was held.
      [
        new Date(2026, 2, 28, 9, 0),
        '2026-03-28',
        { day: '2026-03-29', minutes: 14 * 60 + 30 },
        hourHeight / 2,
        '2026-03-29 14:00',
      ],
      [new Date(2026, 9, 25, 1, 0), '2026-10-25', { day: '2026-10-25', minutes: 4 * 60 }, 0, '2026-10-25 04:00'],
      // Grabbed on the day it continues into: moved by the days between, from its own start.
      [new Date(2026, 2, 28, 23, 30), '2026-03-29', { day: '2026-03-30', minutes: null }, 0, '2026-03-29 23:30'],
    ];
    for (const [start, grabbed, target, offset, want] of cases) {
      const e = ev({ start: start.toISOString(), end: new Date(start.getTime() + 3600000).toISOString() });
      const move = dropMove(e, grabbed, target, offset);
      assert.equal(
        wall(new Date(start.getTime() + moveDelta(e, start, move))),
        want,
        `${wall(start)} to ${target.day}`,
      );
    }
    // A weekly series begun in winter, one of its summer-time-eve occurrences dragged a day on
    // and an hour later: the series' start moves to the next day an hour later, on its own clock.
    const occurrence = ev({
      rrule: 'FREQ=WEEKLY',
      start: new Date(2026, 2, 28, 9).toISOString(),
      end: new Date(2026, 2, 28, 10).toISOString(),
    });
    const series = new Date(2026, 1, 7, 9);
    const move = dropMove(occurrence, '2026-03-28', { day: '2026-03-29', minutes: 10 * 60 }, 0);
    assert.equal(wall(new Date(series.getTime() + moveDelta(occurrence, series, move))), '2026-02-08 10:00');
    // From the keyboard: a day, and a quarter hour of elapsed time.
    const keyed = (key, start) =>
      wall(
        new Date(
          start.getTime() +
            moveDelta(
              ev({ start: start.toISOString(), end: start.toISOString() }),
              start,
              chipAction({ key, altKey: true }, false).move,
            ),
        ),
      );
    assert.equal(keyed('ArrowLeft', new Date(2026, 2, 30, 9)), '2026-03-29 09:00');
    assert.equal(keyed('ArrowDown', new Date(2026, 2, 29, 1, 45)), '2026-03-29 03:00');
    // An all-day event moves by days, whatever the time under the pointer.
    const allDay = ev({ allDay: true, start: '2026-03-28', end: '2026-03-29' });
    const day = new Date(2026, 2, 28);
    assert.equal(
      wall(
        new Date(
          day.getTime() +
            moveDelta(allDay, day, dropMove(allDay, '2026-03-28', { day: '2026-03-30', minutes: 600 }, 0)),
        ),
      ),
      '2026-03-30 00:00',
    );
  });
});

test('a timed event sits in its column cut at the day, never thinner than a sliver', async () => {
  const { timedBox, hourHeight } = await load('calendar/grid.ts');
  const day = new Date(2026, 11, 16);
  const at = (h, m = 0, d = 16) => new Date(2026, 11, d, h, m).toISOString();
  const box = (start, end, place = { lane: 0, of: 1 }) => timedBox(ev({ start, end }), day, place);
  assert.deepEqual(box(at(9), at(10, 30), { lane: 1, of: 4 }), {
    position: 'absolute',
    top: `${9 * hourHeight}px`,
    height: `${1.5 * hourHeight}px`,
    left: '25%',
    width: '25%',
  });
  // From the evening before to the morning: from the column's top.
  assert.equal(box(at(22, 0, 15), at(2)).top, '0px');
  assert.equal(box(at(22, 0, 15), at(2)).height, `${2 * hourHeight}px`);
  // Into the next day: to the column's end.
  assert.equal(box(at(23), at(3, 0, 17)).height, `${hourHeight}px`);
  // No length: a quarter hour's room, and at least 16 px.
  assert.equal(box(at(9), at(9)).height, '16px');
});

test('the range asked for covers every day shown, in any zone, with a day to spare', async () => {
  const { eventRange } = await load('calendar/state.ts');
  const { viewDays } = await load('calendar/model.ts');
  for (const zone of ['Pacific/Kiritimati', 'America/Adak', 'Asia/Kathmandu', 'UTC']) {
    await inZone(zone, async () => {
      for (const kind of ['month', 'week', 'day', 'agenda']) {
        const anchor = new Date(2026, 2, 29);
        const days = viewDays(kind, anchor);
        const { from, to } = eventRange({ kind, anchor });
        const first = days[0].getTime();
        const last = new Date(
          days.at(-1).getFullYear(),
          days.at(-1).getMonth(),
          days.at(-1).getDate(),
          23,
          59,
        ).getTime();
        assert.ok(Date.parse(from) <= first - 86400000 + 3600000, `${zone} ${kind} from ${from}`);
        assert.ok(Date.parse(to) >= last + 86400000, `${zone} ${kind} to ${to}`);
        assert.match(from, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/);
      }
    });
  }
});

test('an answer to an older ask is dropped, and only the newest ends the loading', async () => {
  const { initialState, eventsAsked, eventsArrived, eventsSettled, goTo } = await load('calendar/state.ts');
  let s = initialState({ kind: 'month', anchor: new Date(2026, 11, 1) });
  s = eventsAsked(s);
  const first = s.asked;
  s = eventsAsked(goTo(s, new Date(2027, 0, 1)));
  const second = s.asked;
  const late = eventsSettled(
    eventsArrived(s, first, [ev({ id: 'old', start: '2026-12-02', end: '2026-12-03', allDay: true })]),
    first,
  );
  assert.equal(late, s, 'the earlier answer changes nothing');
  assert.equal(late.loading, true);
  s = eventsSettled(
    eventsArrived(s, second, [
      ev({ id: 'new', start: '2027-01-02T09:00:00Z', end: '2027-01-02T10:00:00Z' }),
      null,
      { id: 'no start' },
      { vault: 'v' },
    ]),
    second,
  );
  assert.deepEqual(
    s.events.map((e) => e.id),
    ['new'],
  );
  assert.equal(s.loading, false);
  assert.deepEqual(eventsArrived(eventsAsked(s), s.asked + 1, { not: 'a list' }).events, []);
});

test('the view moves by its own step and keeps its kind, a day opens alone', async () => {
  const { initialState, stepped, withKind, dayOpened, goTo } = await load('calendar/state.ts');
  const start = initialState({ kind: 'month', anchor: new Date(2026, 0, 31) });
  const cases = [
    [stepped(start, 1), 'month', new Date(2026, 1, 1)],
    [stepped(withKind(start, 'week'), -1), 'week', new Date(2026, 0, 24)],
    [stepped(withKind(start, 'agenda'), 1), 'agenda', new Date(2026, 2, 2)],
    [dayOpened(start, new Date(2026, 4, 5, 13, 30)), 'day', new Date(2026, 4, 5)],
    [goTo(withKind(start, 'day'), new Date(2026, 6, 1, 18)), 'day', new Date(2026, 6, 1)],
  ];
  for (const [s, kind, anchor] of cases) assert.deepEqual(s.view, { kind, anchor });
  assert.deepEqual(start.view.anchor, new Date(2026, 0, 31), 'the state it came from is left as it was');
});

test('hidden calendars: read from the settings, toggled, and their events left out', async () => {
  const { hiddenKeys, withHidden, visibleEvents, initialState, canWriteEvents, calendarsArrived } =
    await load('calendar/state.ts');
  assert.deepEqual(hiddenKeys(['v/home', 3, null, 'w/Busy']), ['v/home', 'w/Busy']);
  assert.deepEqual(hiddenKeys('v/home'), []);
  assert.deepEqual(withHidden(['v/home'], 'v/work', true), ['v/home', 'v/work']);
  assert.deepEqual(withHidden(['v/home', 'v/work'], 'v/home', false), ['v/work']);
  assert.deepEqual(withHidden(['v/home'], 'v/home', true), ['v/home']);
  const s = {
    ...initialState({ kind: 'month', anchor: new Date() }),
    events: [ev({ id: 'a' }), ev({ id: 'b', calendar: 'work' }), ev({ id: 'c', vault: 'w' })],
  };
  assert.deepEqual(
    visibleEvents(s, ['v/home']).map((e) => e.id),
    ['b', 'c'],
  );
  // Free/busy calendars take no events: with only those, a calendar is made first.
  assert.equal(
    canWriteEvents(
      calendarsArrived(s, [
        { vault: 'v', id: 'Busy', displayName: 'Busy' },
        { vault: 'v', id: 'Team~Busy', displayName: 'Team' },
      ]),
    ),
    false,
  );
  assert.equal(
    canWriteEvents(
      calendarsArrived(s, [
        { vault: 'v', id: 'Busy', displayName: 'Busy' },
        { vault: 'v', id: 'home', displayName: 'Home' },
      ]),
    ),
    true,
  );
});

test('keys on an event move it by a day or a quarter hour, never an all-day one by the clock', async () => {
  const { chipAction } = await load('calendar/state.ts');
  const cases = [
    [{ key: 'ArrowRight', altKey: true }, false, { move: { days: 1, at: null, ms: 0 } }],
    [{ key: 'ArrowLeft', altKey: true }, true, { move: { days: -1, at: null, ms: 0 } }],
    [{ key: 'ArrowUp', altKey: true }, false, { move: { days: 0, at: null, ms: -15 * 60000 } }],
    [{ key: 'ArrowDown', altKey: true }, true, null],
    [{ key: 'ArrowRight', altKey: false }, false, null],
    [{ key: 'Delete', altKey: false }, false, { delete: true }],
  ];
  for (const [key, allDay, want] of cases)
    assert.deepEqual(chipAction(key, allDay), want, `${key.altKey ? 'Alt-' : ''}${key.key}`);
});

test('a change of view draws the toolbar, an answer the body, and the busy mark follows the newest ask', async () => {
  const { initialState, step } = await load('calendar/state.ts');
  let s = initialState({ kind: 'month', anchor: new Date(2026, 0, 31) });
  const cases = [
    [{ type: 'today', now: new Date(2026, 3, 2, 15) }, ['toolbar'], { kind: 'month', anchor: new Date(2026, 3, 2) }],
    [{ type: 'stepped', n: 1 }, ['toolbar'], { kind: 'month', anchor: new Date(2026, 1, 1) }],
    [{ type: 'kind', kind: 'week' }, ['toolbar'], { kind: 'week', anchor: new Date(2026, 0, 31) }],
    [{ type: 'dayOpened', day: new Date(2026, 4, 5, 9) }, ['toolbar'], { kind: 'day', anchor: new Date(2026, 4, 5) }],
  ];
  for (const [action, paint, view] of cases)
    assert.deepEqual([step(s, action).paint, step(s, action).state.view], [paint, view], action.type);
  assert.deepEqual(step(s, { type: 'hiddenChanged' }), { state: s, paint: ['side', 'body'] });
  assert.deepEqual(step(s, { type: 'calendarsArrived', rows: [], also: ['side', 'body'] }).paint, ['side', 'body']);

  s = step(s, { type: 'eventsAsked' }).state;
  const first = s.asked;
  const asked = step(s, { type: 'eventsAsked' });
  assert.deepEqual(asked.paint, ['busy']);
  s = asked.state;
  // The older answer's settling leaves the newer ask loading.
  assert.equal(step(s, { type: 'eventsSettled', ticket: first }).state.loading, true);
  assert.equal(step(s, { type: 'eventsSettled', ticket: s.asked }).state.loading, false);
});
