// The calendar screen: the calendars of every vault beside a month, week or day view or an
// agenda of their occurrences; events made, edited, dragged to another day or time, deleted.
import { invoke } from '../client';
import type { CalendarEvent, CalendarEventInput, CalendarInfo } from '../commands.gen';
import { h, replace } from '../dom';
import { icons } from '../icons';
import {
  confirmDialog,
  currentScreen,
  notify,
  promptDialog,
  registerAction,
  registerScreen,
  screenLoading,
  showError,
  showScreen,
} from '../shell';
import { settings, updateSettings, vaults } from '../state';
import { newCalendarDialog } from './calendar_dialog';
import { dragger } from './drag';
import { editEvent } from './editor';
import { moveDelta, type Move } from './grid';
import {
  clockText,
  dayKey,
  eventSpan,
  isBusyCalendar,
  isZone,
  movedRecord,
  placeByDay,
  readFileStart,
  startOfDay,
  viewDays,
  wallClockText,
  wallIn,
  type FileStart,
  type ViewKind,
} from './model';
import {
  calendarOf,
  canWriteEvents,
  chipAction,
  colorOf,
  eventRange,
  hiddenKeys,
  hoverText,
  initialState,
  isNewest,
  screenKeys,
  step,
  viewTitle,
  visibleEvents,
  withHidden,
  type CalendarAction,
  type CalendarPart,
  type CalendarState,
  type CalendarView,
} from './state';
import { sidePane, toolbarPane } from './panes';
import { agendaView, monthView, timeGrid, type Drawer } from './views';
import { newId } from '../ids';
import './calendar.css';

const hiddenKey = 'calendarHidden';
const localZone = Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';

const timeText = clockText;

// What the palette's actions work on while the screen is shown.
interface CalendarCommands {
  newEvent(): void;
  today(): void;
  step(n: number): void;
  view(k: ViewKind): void;
}

// The view and its day, kept between visits of the screen, and the shown screen's commands.
const screen: { kept: CalendarView; active: CalendarCommands | null } = {
  kept: { kind: 'month', anchor: startOfDay(new Date()) },
  active: null,
};

function mount(el: HTMLElement): () => void {
  let s: CalendarState = initialState(screen.kept);
  let alive = true;
  const fileStarts = new Map<string, Promise<FileStart | null>>();

  const side = h('aside', { class: 'cal-side', 'aria-label': 'Calendars' });
  const title = h('h1', { class: 'screen-title cal-title' });
  const toolbar = h('div', { class: 'cal-toolbar' });
  const body = h('div', { class: 'cal-body' });
  el.append(h('div', { class: 'cal-screen' }, side, h('div', { class: 'cal-main' }, toolbar, body)));

  const hidden = (): string[] => hiddenKeys(settings.get()[hiddenKey]);
  const vaultName = (id: string): string => {
    const v = vaults.get().find((x) => x.id === id);
    return v ? (v.name ?? v.id) : id;
  };
  const calendarName = (c: CalendarInfo): string =>
    vaults.get().length > 1 ? `${c.displayName} · ${vaultName(c.vault)}` : c.displayName;

  // The zone a calendar reads floating times in: its calendar.yaml's, else this device's.
  const floatingZone = async (e: CalendarEvent): Promise<string> => {
    const folder = e.path.slice(0, e.path.lastIndexOf('/') + 1);
    try {
      const f = await invoke('fs_read', { vault: e.vault, path: `${folder}calendar.yaml` });
      const named = /^timezone:\s*["']?([^"'\r\n]+?)["']?\s*$/m.exec(f.text ?? '')?.[1];
      if (named && isZone(named)) return named;
    } catch {
      // No settings: the device's zone.
    }
    return localZone;
  };

  // The series' own start, end and zone, read from the event's file once.
  const fileStart = (e: CalendarEvent): Promise<FileStart | null> => {
    const key = `${e.vault}/${e.path}`;
    let p = fileStarts.get(key);
    if (!p) {
      p = Promise.all([invoke('fs_read', { vault: e.vault, path: e.path }), floatingZone(e)])
        .then(([f, floating]) => (f.text ? readFileStart(f.text, floating) : null))
        .catch(() => null);
      fileStarts.set(key, p);
    }
    return p;
  };

  // Paints ------------------------------------------------------------------------------------

  const paintSide = (): void =>
    replace(
      side,
      sidePane(s.calendars, new Set(hidden()), {
        vaultName,
        newEvent: () => void newEvent(),
        createCalendar: () => void createCalendar(),
        setHidden: (key, hide) => void setHidden(key, hide),
        setColor: (c, color) => void updateCalendar(c, { color }),
        rename: (c) => void rename(c),
      }),
    );

  const paintToolbar = (): void => {
    title.textContent = viewTitle(s.view);
    replace(
      toolbar,
      toolbarPane(s.view.kind, title, {
        today: () => go({ type: 'today', now: new Date() }),
        step: (n) => go({ type: 'stepped', n }),
        view: (kind) => go({ type: 'kind', kind }),
      }),
    );
  };

  const drag = dragger((e, move) => void moveEvent(e, move));

  const chip = (e: CalendarEvent, day: Date, style?: Partial<CSSStyleDeclaration>): HTMLElement => {
    const busy = isBusyCalendar(e.calendar);
    const { start } = eventSpan(e);
    const continues = !e.allDay && dayKey(start) !== dayKey(day);
    const el = h(
      'button',
      {
        type: 'button',
        class: `cal-event${e.allDay ? ' cal-allday' : ''}${busy ? ' cal-busy' : ''}`,
        style,
        title: busy ? 'Busy' : hoverText(e, localZone),
        dataset: { id: e.id, start: e.start, vault: e.vault },
        onMouseenter: () => void addZoneToHover(e, el),
        onFocus: () => void addZoneToHover(e, el),
      },
      busy
        ? 'Busy'
        : [
            !e.allDay && !continues ? h('span', { class: 'cal-event-time' }, timeText(start)) : null,
            h('span', { class: 'cal-event-title' }, e.summary || '(no title)'),
          ],
    );
    el.style.setProperty('--cal-color', colorOf(s, e));
    if (!busy) {
      el.addEventListener('click', (ev) => {
        if (drag.moved()) {
          ev.preventDefault();
          return;
        }
        void openEvent(e);
      });
      el.addEventListener('mousedown', (ev) => drag.start(ev, e, el));
      el.addEventListener('keydown', (ev) => {
        const act = chipAction(ev, e.allDay);
        if (!act) return;
        ev.preventDefault();
        if ('move' in act) void moveEvent(e, act.move);
        else void deleteEvent(e);
      });
    }
    return el;
  };

  const addZoneToHover = async (e: CalendarEvent, el: HTMLElement): Promise<void> => {
    if (e.allDay || el.dataset.zoned) return;
    el.dataset.zoned = 'asked';
    const f = await fileStart(e);
    if (!f?.zone || f.zone === localZone) return;
    const { start, end } = eventSpan(e);
    const st = wallIn(start, f.zone);
    const en = wallIn(end, f.zone);
    el.title = `${hoverText(e, localZone)}\nIn its own zone (${f.zone}): ${st.date} ${wallClockText(st.time)}–${wallClockText(en.time)}`;
    el.dataset.zone = f.zone;
  };

  const drawer: Drawer = {
    chip,
    openDay: (day) => go({ type: 'dayOpened', day }),
    newEvent: (d, hour) => void newEvent(d, hour),
    calendarName: (e) => calendarOf(s, e)?.displayName ?? e.calendar,
  };

  const paintBody = (): void => {
    const kind = s.view.kind;
    const days = viewDays(kind, s.view.anchor);
    const placed = placeByDay(visibleEvents(s, hidden()), days);
    const view =
      kind === 'month'
        ? monthView(drawer, s.view.anchor, days, placed)
        : kind === 'agenda'
          ? agendaView(drawer, days, placed)
          : timeGrid(drawer, days, placed);
    body.dataset.view = kind;
    replace(body, view);
  };

  // A newer call's mark stays while its answer is awaited.
  const paintBusy = (): void => {
    if (s.loading) body.setAttribute('aria-busy', 'true');
    else body.removeAttribute('aria-busy');
  };

  const painters: Record<CalendarPart, () => void> = {
    toolbar: () => paintToolbar(),
    side: paintSide,
    body: paintBody,
    busy: paintBusy,
  };

  // Every change goes through here: the record, then one paint of what it names.
  const dispatch = (action: CalendarAction): void => {
    const next = step(s, action);
    s = next.state;
    screen.kept = s.view;
    for (const part of next.paint) painters[part]();
  };

  // Loading -----------------------------------------------------------------------------------

  const loadEvents = async (): Promise<void> => {
    dispatch({ type: 'eventsAsked' });
    const ticket = s.asked;
    try {
      const rows = await invoke('calendar_events', eventRange(s.view));
      if (!alive || !isNewest(s, ticket)) return;
      dispatch({ type: 'eventsArrived', ticket, rows });
    } catch (error) {
      if (alive && isNewest(s, ticket)) showError(error, 'Reading the calendars');
    } finally {
      dispatch({ type: 'eventsSettled', ticket });
    }
  };

  // `also`: what else the caller's change needs drawn with the calendars.
  const loadCalendars = async (also: readonly CalendarPart[] = []): Promise<void> => {
    try {
      const rows = await invoke('calendar_list', {});
      if (!alive) return;
      dispatch({ type: 'calendarsArrived', rows, also });
    } catch (error) {
      showError(error, 'Listing the calendars');
    }
  };

  const reload = async (): Promise<void> => {
    fileStarts.clear();
    // The events first: the program answers in turn, and the month needs them more.
    await Promise.all([loadEvents(), loadCalendars()]);
  };

  // A new view or day: its title at once, its events when they come.
  const go = (action: CalendarAction): void => {
    dispatch(action);
    void loadEvents();
  };

  // Changes -----------------------------------------------------------------------------------

  const setHidden = async (key: string, hide: boolean): Promise<void> => {
    try {
      await updateSettings({ [hiddenKey]: withHidden(hidden(), key, hide) });
    } catch (error) {
      showError(error, 'Hiding the calendar');
    }
    dispatch({ type: 'hiddenChanged' });
  };

  const updateCalendar = async (c: CalendarInfo, change: { displayName?: string; color?: string }): Promise<void> => {
    try {
      await invoke('calendar_update', { vault: c.vault, id: c.id, ...change });
    } catch (error) {
      showError(error, 'Changing the calendar');
    }
    await loadCalendars(['body']);
  };

  const rename = async (c: CalendarInfo): Promise<void> => {
    const name = await promptDialog({
      title: 'Rename the calendar',
      label: 'Name',
      value: c.displayName,
      confirm: 'Rename',
    });
    if (name === null || name === c.displayName) return;
    await updateCalendar(c, { displayName: name });
  };

  // A new calendar; `lead` says why it is asked for when an event waits on it. Answers
  // whether one was made.
  const createCalendar = async (lead?: string): Promise<boolean> => {
    const made = await newCalendarDialog(
      vaults.get().filter((v) => v.mode === 'copy'),
      lead,
    );
    if (!made) return false;
    let ok = false;
    try {
      await invoke('calendar_create', { vault: made.vault, name: made.name, color: made.color });
      notify(`Calendar ${made.name.trim()} created.`);
      ok = true;
    } catch (error) {
      showError(error, 'Creating the calendar');
    }
    await loadCalendars();
    return ok;
  };

  // The event dialog keeps its event itself, so that a refusal is said there.
  const keep = async (vault: string, id: string, record: CalendarEventInput): Promise<void> => {
    await invoke('calendar_put', { vault, id, event: record });
  };
  const kept = async (): Promise<void> => {
    fileStarts.clear();
    await loadEvents();
  };
  const save = async (vault: string, id: string, record: CalendarEventInput, what: string): Promise<void> => {
    try {
      await keep(vault, id, record);
    } catch (error) {
      showError(error, what);
    }
    await kept();
  };

  const newEvent = async (day: Date = s.view.anchor, hour?: number): Promise<void> => {
    // An event goes into a calendar: with none to write to, one is made first.
    if (!canWriteEvents(s)) {
      const lead = 'Events are kept in a calendar, and there is none yet. Name one, and the new event goes into it.';
      if (!(await createCalendar(lead)) || !alive) return;
    }
    const id = newId();
    const result = await editEvent({
      event: null,
      calendars: s.calendars,
      calendarName,
      day,
      hour,
      zone: localZone,
      keep: (r) => keep(r.vault, id, r.record),
    });
    if (result && result !== 'delete') await kept();
  };

  const openEvent = async (e: CalendarEvent): Promise<void> => {
    const file = await fileStart(e);
    const result = await editEvent({
      event: e,
      calendars: s.calendars,
      calendarName,
      day: eventSpan(e).start,
      zone: file?.zone ?? localZone,
      // An instance changed on its own opens as itself.
      seriesStart:
        e.rrule && file && !e.recurrenceId ? { instant: file.instant, allDay: file.allDay, end: file.end } : null,
      keep: (r) => keep(e.vault, e.id, r.record),
    });
    if (result === 'delete') await deleteEvent(e);
    else if (result) await kept();
  };

  const moveEvent = async (e: CalendarEvent, move: Move): Promise<void> => {
    if (!moveDelta(e, eventSpan(e).start, move)) return;
    const series = e.rrule && !e.recurrenceId ? await fileStart(e) : null;
    const origin = series && series.allDay === e.allDay ? series.instant : null;
    await save(
      e.vault,
      e.id,
      movedRecord(e, origin, moveDelta(e, origin ?? eventSpan(e).start, move)),
      'Moving the event',
    );
  };

  const deleteEvent = async (e: CalendarEvent): Promise<void> => {
    const sure = await confirmDialog({
      title: 'Delete the event',
      message: e.rrule
        ? `“${e.summary}” and every time it repeats will be deleted.`
        : `“${e.summary}” will be deleted.`,
      confirm: 'Delete',
      danger: true,
    });
    if (!sure) return;
    try {
      await invoke('calendar_delete', { vault: e.vault, id: e.id });
    } catch (error) {
      showError(error, 'Deleting the event');
    }
    await loadEvents();
  };

  // Keys while the screen is shown and nothing else takes them.
  const onKey = (ev: KeyboardEvent): void => {
    if (ev.defaultPrevented || ev.ctrlKey || ev.metaKey || ev.altKey || document.querySelector('dialog[open]')) return;
    const t = ev.target as HTMLElement | null;
    if (t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) return;
    const act = screenKeys[ev.key];
    if (!act) return;
    ev.preventDefault();
    if ('step' in act) go({ type: 'stepped', n: act.step });
    else if ('view' in act) go({ type: 'kind', kind: act.view });
    else if (act.go === 'today') go({ type: 'today', now: new Date() });
    else void newEvent();
  };
  document.addEventListener('keydown', onKey);

  screen.active = {
    newEvent: () => void newEvent(),
    today: () => go({ type: 'today', now: new Date() }),
    step: (n) => go({ type: 'stepped', n }),
    view: (kind) => go({ type: 'kind', kind }),
  };
  paintToolbar();
  paintSide();
  const stopVaults = vaults.subscribe(() => void reload());
  screenLoading(reload());
  return () => {
    alive = false;
    screen.active = null;
    stopVaults();
    document.removeEventListener('keydown', onKey);
  };
}

registerScreen({ id: 'calendar', title: 'Calendar', icon: icons.calendar, keys: 'Mod-4', order: 40, mount });

const onCalendar = () => currentScreen.get() === 'calendar';
registerAction({
  id: 'calendar.newEvent',
  title: 'New calendar event',
  run: () => {
    showScreen('calendar');
    screen.active?.newEvent();
  },
});
registerAction({
  id: 'calendar.today',
  title: 'Calendar: go to today',
  when: onCalendar,
  run: () => screen.active?.today(),
});
registerAction({
  id: 'calendar.agenda',
  title: 'Calendar: show the agenda',
  when: onCalendar,
  run: () => screen.active?.view('agenda'),
});
