// The calendar screen: the calendars of every vault beside a month, week or day view or an
// agenda of their occurrences; events made, edited, dragged to another day or time, deleted.
import { invoke } from '../client';
import { h, replace, uid } from '../dom';
import { icons } from '../icons';
import { confirmDialog, currentScreen, notify, openDialog, promptDialog, registerAction, registerScreen, screenLoading, showError, showScreen } from '../shell';
import { settings, updateSettings, vaults } from '../state';
import { editEvent } from './editor';
import {
  addDays,
  calendarKey,
  clockText,
  dayKey,
  eventSpan,
  isBusyCalendar,
  lanes,
  movedRecord,
  placeByDay,
  readFileStart,
  startOfDay,
  stepAnchor,
  utcText,
  viewDays,
  wallClockText,
  wallIn,
  type CalendarRow,
  type EventRow,
  type FileStart,
  type ViewKind,
} from './model';
import { newId } from '../ids';
import './calendar.css';

const hiddenKey = 'calendarHidden';
const hourHeight = 40; // pixels of an hour in the week and day views
const localZone = Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';

const state = { kind: 'month' as ViewKind, anchor: startOfDay(new Date()) };

const timeText = clockText;
const monthTitle = (d: Date): string => d.toLocaleDateString([], { month: 'long', year: 'numeric' });
const dayTitle = (d: Date): string => d.toLocaleDateString([], { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });

// What the screen's actions work on while it is shown.
let active: { newEvent(): void; today(): void; step(n: number): void; view(k: ViewKind): void } | null = null;

function mount(el: HTMLElement): () => void {
  let calendars: CalendarRow[] = [];
  let events: EventRow[] = [];
  let asked = 0;
  let alive = true;
  const fileStarts = new Map<string, Promise<FileStart | null>>();

  const side = h('aside', { class: 'cal-side', 'aria-label': 'Calendars' });
  const title = h('h1', { class: 'screen-title cal-title' });
  const toolbar = h('div', { class: 'cal-toolbar' });
  const body = h('div', { class: 'cal-body' });
  el.append(h('div', { class: 'cal-screen' }, side, h('div', { class: 'cal-main' }, toolbar, body)));

  const hidden = (): string[] => {
    const v = settings.get()[hiddenKey];
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  };
  const vaultName = (id: string): string => {
    const v = vaults.get().find((x) => x.id === id);
    return v ? String(v.name ?? v.id) : id;
  };
  const calendarOf = (e: { vault: string; calendar: string }): CalendarRow | undefined =>
    calendars.find((c) => c.vault === e.vault && c.id === e.calendar);
  const calendarName = (c: CalendarRow): string => (vaults.get().length > 1 ? `${c.displayName} · ${vaultName(c.vault)}` : c.displayName);
  const colorOf = (e: { vault: string; calendar: string }): string => calendarOf(e)?.color ?? 'var(--accent)';

  // The series' own start and zone, read from the event's file once.
  const fileStart = (e: EventRow): Promise<FileStart | null> => {
    const key = `${e.vault}/${e.path}`;
    let p = fileStarts.get(key);
    if (!p) {
      p = invoke<{ text?: string }>('fs_read', { vault: e.vault, path: e.path })
        .then((f) => (f.text ? readFileStart(f.text) : null))
        .catch(() => null);
      fileStarts.set(key, p);
    }
    return p;
  };

  const hoverText = (e: EventRow): string => {
    const { start, end } = eventSpan(e);
    const when = e.allDay ? 'All day' : `${timeText(start)}–${timeText(end)} (${localZone})`;
    return [e.summary, when, e.location ? `At ${e.location}` : '', e.rrule ? `Repeats: ${e.rrule}` : ''].filter(Boolean).join('\n');
  };

  // Paints ------------------------------------------------------------------------------------

  const paintSide = (): void => {
    const off = new Set(hidden());
    const byVault = new Map<string, CalendarRow[]>();
    for (const c of calendars) byVault.set(c.vault, [...(byVault.get(c.vault) ?? []), c]);
    replace(
      side,
      h('button', { type: 'button', class: 'button primary cal-new', onClick: () => void newEvent() }, 'New event'),
      [...byVault].map(([vault, list]) =>
        h(
          'section',
          { class: 'cal-vault' },
          h('h2', { class: 'cal-vault-name' }, vaultName(vault)),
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
                onChange: (ev: Event) => void setHidden(key, !(ev.target as HTMLInputElement).checked),
              });
              const color = h('input', {
                type: 'color',
                class: 'cal-color',
                value: c.color && /^#[0-9a-f]{6}$/i.test(c.color) ? c.color : '#3b5bdb',
                'aria-label': `Colour of ${c.displayName}`,
                disabled: busy,
                onChange: (ev: Event) => void updateCalendar(c, { color: (ev.target as HTMLInputElement).value }),
              });
              return h(
                'li',
                { class: 'cal-item', dataset: { calendar: c.id, vault: c.vault } },
                box,
                color,
                h('span', { class: 'cal-item-name' }, c.displayName),
                busy
                  ? h('span', { class: 'muted cal-busy-note' }, 'free/busy')
                  : h('button', { type: 'button', class: 'icon-button cal-rename', 'aria-label': `Rename ${c.displayName}`, title: 'Rename', onClick: () => void rename(c) }, '✎'),
              );
            }),
          ),
        ),
      ),
      h('button', { type: 'button', class: 'button cal-create', onClick: () => void createCalendar() }, 'New calendar'),
    );
  };

  const paintToolbar = (): void => {
    const days = viewDays(state.kind, state.anchor);
    title.textContent =
      state.kind === 'month'
        ? monthTitle(state.anchor)
        : state.kind === 'day'
          ? dayTitle(state.anchor)
          : `${days[0]!.toLocaleDateString([], { day: 'numeric', month: 'short' })} – ${days[days.length - 1]!.toLocaleDateString([], { day: 'numeric', month: 'short', year: 'numeric' })}`;
    const kinds: [ViewKind, string][] = [['month', 'Month'], ['week', 'Week'], ['day', 'Day'], ['agenda', 'Agenda']];
    replace(
      toolbar,
      h('button', { type: 'button', class: 'button', onClick: () => go(startOfDay(new Date())) }, 'Today'),
      h('button', { type: 'button', class: 'icon-button cal-prev', 'aria-label': 'Previous', onClick: () => step(-1) }, '‹'),
      h('button', { type: 'button', class: 'icon-button cal-next', 'aria-label': 'Next', onClick: () => step(1) }, '›'),
      title,
      h('span', { class: 'status-spacer' }),
      h(
        'div',
        { class: 'segmented', role: 'radiogroup', 'aria-label': 'View' },
        kinds.flatMap(([k, t]) => {
          const id = uid('cal-view');
          return [
            h('input', { id, class: 'segmented-input', type: 'radio', name: 'cal-view', checked: state.kind === k, onChange: () => setView(k) }),
            h('label', { for: id, class: 'segmented-label', dataset: { view: k } }, t),
          ];
        }),
      ),
    );
  };

  const visibleEvents = (): EventRow[] => {
    const off = new Set(hidden());
    return events.filter((e) => !off.has(calendarKey(e)));
  };

  const chip = (e: EventRow, day: Date, style?: Partial<CSSStyleDeclaration>): HTMLElement => {
    const busy = isBusyCalendar(e.calendar);
    const { start } = eventSpan(e);
    const continues = !e.allDay && dayKey(start) !== dayKey(day);
    const el = h(
      'button',
      {
        type: 'button',
        class: `cal-event${e.allDay ? ' cal-allday' : ''}${busy ? ' cal-busy' : ''}`,
        style,
        title: busy ? 'Busy' : hoverText(e),
        dataset: { id: e.id, start: e.start, vault: e.vault },
        onMouseenter: () => void addZoneToHover(e, el),
        onFocus: () => void addZoneToHover(e, el),
      },
      busy ? 'Busy' : [!e.allDay && !continues ? h('span', { class: 'cal-event-time' }, timeText(start)) : null, h('span', { class: 'cal-event-title' }, e.summary || '(no title)')],
    );
    el.style.setProperty('--cal-color', colorOf(e));
    if (!busy) {
      el.addEventListener('click', (ev) => {
        if (dragMoved) {
          ev.preventDefault();
          return;
        }
        void openEvent(e);
      });
      el.addEventListener('mousedown', (ev) => startDrag(ev, e, el));
      el.addEventListener('keydown', (ev) => {
        if (ev.altKey && (ev.key === 'ArrowLeft' || ev.key === 'ArrowRight')) {
          ev.preventDefault();
          void moveEvent(e, (ev.key === 'ArrowLeft' ? -1 : 1) * 86400000);
        } else if (ev.altKey && !e.allDay && (ev.key === 'ArrowUp' || ev.key === 'ArrowDown')) {
          ev.preventDefault();
          void moveEvent(e, (ev.key === 'ArrowUp' ? -1 : 1) * 15 * 60000);
        } else if (ev.key === 'Delete') {
          ev.preventDefault();
          void deleteEvent(e);
        }
      });
    }
    return el;
  };

  const addZoneToHover = async (e: EventRow, el: HTMLElement): Promise<void> => {
    if (e.allDay || el.dataset.zoned) return;
    el.dataset.zoned = 'asked';
    const f = await fileStart(e);
    if (!f?.zone || f.zone === localZone) return;
    const { start, end } = eventSpan(e);
    const s = wallIn(start, f.zone);
    const en = wallIn(end, f.zone);
    el.title = `${hoverText(e)}\nIn its own zone (${f.zone}): ${s.date} ${wallClockText(s.time)}–${wallClockText(en.time)}`;
    el.dataset.zone = f.zone;
  };

  const paintMonth = (days: Date[], placed: Map<string, EventRow[]>): HTMLElement => {
    const month = state.anchor.getMonth();
    const today = dayKey(new Date());
    const names = days.slice(0, 7).map((d) => h('div', { class: 'cal-weekday' }, d.toLocaleDateString([], { weekday: 'short' })));
    return h(
      'div',
      { class: 'cal-month', role: 'grid', 'aria-label': monthTitle(state.anchor) },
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
              if (ev.target === ev.currentTarget) void newEvent(d);
            },
          },
          h('button', { type: 'button', class: 'cal-day-number', 'aria-label': dayTitle(d), onClick: () => { state.kind = 'day'; go(d); } }, String(d.getDate())),
          shown.map((e) => chip(e, d)),
          list.length > shown.length
            ? h('button', { type: 'button', class: 'cal-more', onClick: () => { state.kind = 'day'; go(d); } }, `+${list.length - shown.length} more`)
            : null,
        );
      }),
    );
  };

  const paintTimeGrid = (days: Date[], placed: Map<string, EventRow[]>): HTMLElement => {
    const today = dayKey(new Date());
    const hours = Array.from({ length: 24 }, (_, i) => h('div', { class: 'cal-hour-label', style: { top: `${i * hourHeight}px` } }, wallClockText(`${String(i).padStart(2, '0')}:00`)));
    const columns = days.map((d) => {
      const list = placed.get(dayKey(d)) ?? [];
      const timed = list.filter((e) => !e.allDay);
      const place = lanes(timed);
      const dayStart = d.getTime();
      const dayEnd = addDays(d, 1).getTime();
      const col = h(
        'div',
        { class: `cal-column${dayKey(d) === today ? ' cal-today' : ''}`, dataset: { day: dayKey(d) }, style: { height: `${24 * hourHeight}px` } },
        timed.map((e) => {
          const { start, end } = eventSpan(e);
          const from = Math.max(start.getTime(), dayStart);
          const to = Math.min(Math.max(end.getTime(), start.getTime() + 15 * 60000), dayEnd);
          const { lane, of } = place.get(e)!;
          return chip(e, d, {
            position: 'absolute',
            top: `${((from - dayStart) / 3600000) * hourHeight}px`,
            height: `${Math.max(((to - from) / 3600000) * hourHeight, 16)}px`,
            left: `${(lane / of) * 100}%`,
            width: `${100 / of}%`,
          });
        }),
      );
      col.addEventListener('dblclick', (ev) => {
        if (ev.target !== col) return;
        const y = (ev as MouseEvent).offsetY;
        void newEvent(d, Math.floor(y / hourHeight));
      });
      return col;
    });
    const heads = days.map((d) =>
      h(
        'div',
        { class: `cal-column-head${dayKey(d) === today ? ' cal-today' : ''}` },
        h('button', { type: 'button', class: 'cal-day-number', onClick: () => { state.kind = 'day'; go(d); } }, d.toLocaleDateString([], { weekday: 'short', day: 'numeric' })),
        h('div', { class: 'cal-allday-row', dataset: { day: dayKey(d) } }, (placed.get(dayKey(d)) ?? []).filter((e) => e.allDay).map((e) => chip(e, d))),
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
    return h('div', { class: 'cal-week' }, h('div', { class: 'cal-heads', style: { gridTemplateColumns: `56px repeat(${days.length}, 1fr)` } }, h('div'), heads), scroller);
  };

  const paintAgenda = (days: Date[], placed: Map<string, EventRow[]>): HTMLElement => {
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
                h('span', { class: 'cal-agenda-time' }, e.allDay ? 'All day' : `${timeText(start)}–${timeText(end)}`),
                h('span', { class: 'grow' }, chip(e, d), e.location ? h('span', { class: 'muted cal-agenda-where' }, e.location) : null),
                h('span', { class: 'muted' }, calendarOf(e)?.displayName ?? e.calendar),
              );
            }),
          ),
        ),
      ),
    );
  };

  const paintBody = (): void => {
    const days = viewDays(state.kind, state.anchor);
    const placed = placeByDay(visibleEvents(), days);
    const view =
      state.kind === 'month' ? paintMonth(days, placed) : state.kind === 'agenda' ? paintAgenda(days, placed) : paintTimeGrid(days, placed);
    body.dataset.view = state.kind;
    replace(body, view);
  };

  // Loading -----------------------------------------------------------------------------------

  const loadEvents = async (): Promise<void> => {
    const ticket = ++asked;
    const days = viewDays(state.kind, state.anchor);
    // A day on each side: occurrences are cut at local midnights, the command's range is UTC.
    const from = utcText(addDays(days[0]!, -1));
    const to = utcText(addDays(days[days.length - 1]!, 2));
    body.setAttribute('aria-busy', 'true');
    try {
      const rows = await invoke<EventRow[]>('calendar_events', { from, to });
      if (!alive || ticket !== asked) return;
      events = Array.isArray(rows) ? rows.filter((r) => r && typeof r.start === 'string') : [];
      paintBody();
    } catch (error) {
      if (alive && ticket === asked) showError(error, 'Reading the calendars');
    } finally {
      if (ticket === asked) body.removeAttribute('aria-busy');
    }
  };

  const loadCalendars = async (): Promise<void> => {
    try {
      const rows = await invoke<CalendarRow[]>('calendar_list', {});
      if (!alive) return;
      calendars = Array.isArray(rows) ? rows : [];
      paintSide();
    } catch (error) {
      showError(error, 'Listing the calendars');
    }
  };

  const reload = async (): Promise<void> => {
    fileStarts.clear();
    // The events first: the program answers in turn, and the month needs them more.
    await Promise.all([loadEvents(), loadCalendars()]);
  };

  // Navigation --------------------------------------------------------------------------------

  const go = (anchor: Date): void => {
    state.anchor = startOfDay(anchor);
    paintToolbar();
    void loadEvents();
  };
  const step = (n: number): void => go(stepAnchor(state.kind, state.anchor, n));
  const setView = (k: ViewKind): void => {
    state.kind = k;
    go(state.anchor);
  };

  // Changes -----------------------------------------------------------------------------------

  const setHidden = async (key: string, hide: boolean): Promise<void> => {
    const list = hidden().filter((k) => k !== key);
    if (hide) list.push(key);
    try {
      await updateSettings({ [hiddenKey]: list });
    } catch (error) {
      showError(error, 'Hiding the calendar');
    }
    paintSide();
    paintBody();
  };

  const updateCalendar = async (c: CalendarRow, change: { displayName?: string; color?: string }): Promise<void> => {
    try {
      await invoke('calendar_update', { vault: c.vault, id: c.id, ...change });
    } catch (error) {
      showError(error, 'Changing the calendar');
    }
    await loadCalendars();
    paintBody();
  };

  const rename = async (c: CalendarRow): Promise<void> => {
    const name = await promptDialog({ title: 'Rename the calendar', label: 'Name', value: c.displayName, confirm: 'Rename' });
    if (name === null || name === c.displayName) return;
    await updateCalendar(c, { displayName: name });
  };

  // A new calendar; `lead` says why it is asked for when an event waits on it. Answers
  // whether one was made.
  const createCalendar = async (lead?: string): Promise<boolean> => {
    const copies = vaults.get().filter((v) => v.mode === 'copy');
    const made = await openDialog<{ vault: string; name: string; color: string } | null>(
      'New calendar',
      ({ body: b, close }) => {
        if (lead) b.append(h('p', { class: 'cal-lead' }, lead));
        const name = h('input', { class: 'input', type: 'text', name: 'name', autofocus: true, id: uid('cal-name') });
        const vault = h('select', { class: 'input', name: 'vault', id: uid('cal-vault') }, copies.map((v) => h('option', { value: v.id }, String(v.name ?? v.id))));
        const color = h('input', { class: 'cal-color', type: 'color', name: 'color', value: '#2f9e44', id: uid('cal-color') });
        b.append(
          h(
            'form',
            { onSubmit: (ev: Event) => { ev.preventDefault(); close({ vault: vault.value, name: name.value, color: color.value }); } },
            h('div', { class: 'field' }, h('label', { class: 'label', for: name.id }, 'Name'), name),
            copies.length > 1 ? h('div', { class: 'field' }, h('label', { class: 'label', for: vault.id }, 'Vault'), vault) : null,
            h('div', { class: 'field' }, h('label', { class: 'label', for: color.id }, 'Colour'), color),
            h('div', { class: 'dialog-actions' }, h('button', { type: 'button', class: 'button', onClick: () => close(null) }, 'Cancel'), h('button', { type: 'submit', class: 'button primary' }, 'Create')),
          ),
        );
      },
      null,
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

  const save = async (vault: string, id: string, record: Record<string, unknown>, what: string): Promise<void> => {
    try {
      await invoke('calendar_put', { vault, id, event: record });
    } catch (error) {
      showError(error, what);
    }
    fileStarts.clear();
    await loadEvents();
  };

  const newEvent = async (day: Date = state.anchor, hour?: number): Promise<void> => {
    // An event goes into a calendar: with none to write to, one is made first.
    if (!calendars.some((c) => !isBusyCalendar(c.id))) {
      const lead = 'Events are kept in a calendar, and there is none yet. Name one, and the new event goes into it.';
      if (!(await createCalendar(lead)) || !alive) return;
    }
    const result = await editEvent({ event: null, calendars, calendarName, day, hour, zone: localZone });
    if (!result || result === 'delete') return;
    await save(result.vault, newId(), result.record, 'Saving the event');
  };

  const openEvent = async (e: EventRow): Promise<void> => {
    const file = await fileStart(e);
    const result = await editEvent({
      event: e,
      calendars,
      calendarName,
      day: eventSpan(e).start,
      zone: file?.zone ?? localZone,
      seriesStart: e.rrule && file ? { instant: file.instant, allDay: file.allDay } : null,
    });
    if (result === 'delete') await deleteEvent(e);
    else if (result) await save(e.vault, e.id, result.record, 'Saving the event');
  };

  const moveEvent = async (e: EventRow, deltaMs: number): Promise<void> => {
    if (!deltaMs) return;
    const series = e.rrule ? await fileStart(e) : null;
    const origin = series && series.allDay === e.allDay ? series.instant : null;
    await save(e.vault, e.id, movedRecord(e, origin, deltaMs), 'Moving the event');
  };

  const deleteEvent = async (e: EventRow): Promise<void> => {
    const sure = await confirmDialog({
      title: 'Delete the event',
      message: e.rrule ? `“${e.summary}” and every time it repeats will be deleted.` : `“${e.summary}” will be deleted.`,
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

  // Dragging: a chip held and moved over another day (month, all day) or another time
  // (week, day) moves the event there when let go.
  let dragMoved = false;
  const startDrag = (down: MouseEvent, e: EventRow, el: HTMLElement): void => {
    if (down.button !== 0) return;
    dragMoved = false;
    const x0 = down.clientX;
    const y0 = down.clientY;
    const grabbedDay = (el.closest('[data-day]') as HTMLElement | null)?.dataset.day ?? dayKey(eventSpan(e).start);
    let ghost: HTMLElement | null = null;
    const target = (ev: MouseEvent): { day: string; minutes: number | null } | null => {
      const under = document.elementsFromPoint(ev.clientX, ev.clientY).find((n) => n !== ghost && (n as HTMLElement).dataset?.day) as HTMLElement | undefined;
      if (!under) return null;
      if (under.classList.contains('cal-column')) {
        const rect = under.getBoundingClientRect();
        const minutes = Math.round((((ev.clientY - rect.top) / hourHeight) * 60) / 15) * 15;
        return { day: under.dataset.day!, minutes };
      }
      return { day: under.dataset.day!, minutes: null };
    };
    const grabOffset = !e.allDay && el.closest('.cal-column') ? down.clientY - el.getBoundingClientRect().top : 0;
    const move = (ev: MouseEvent): void => {
      if (!dragMoved && Math.hypot(ev.clientX - x0, ev.clientY - y0) < 5) return;
      if (!dragMoved) {
        dragMoved = true;
        ghost = el.cloneNode(true) as HTMLElement;
        ghost.classList.add('cal-ghost');
        ghost.style.width = `${el.getBoundingClientRect().width}px`;
        ghost.removeAttribute('data-id');
        document.body.append(ghost);
      }
      ghost!.style.left = `${ev.clientX + 4}px`;
      ghost!.style.top = `${ev.clientY - grabOffset}px`;
      for (const n of document.querySelectorAll('.cal-drop')) n.classList.remove('cal-drop');
      const t = target(ev);
      if (t) document.querySelector(`.cal-body [data-day="${t.day}"]`)?.classList.add('cal-drop');
    };
    const up = (ev: MouseEvent): void => {
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up, true);
      ghost?.remove();
      for (const n of document.querySelectorAll('.cal-drop')) n.classList.remove('cal-drop');
      if (!dragMoved) return;
      // The click that follows the release is the drag's, not an open.
      setTimeout(() => (dragMoved = false), 0);
      const t = target(ev);
      if (!t) return;
      const from = new Date(`${grabbedDay}T00:00:00`);
      const to = new Date(`${t.day}T00:00:00`);
      let delta = Math.round((to.getTime() - from.getTime()) / 86400000) * 86400000;
      // Calendar days, whatever an offset change between them does to the clock.
      delta = addDays(from, Math.round(delta / 86400000)).getTime() - from.getTime();
      if (t.minutes !== null && !e.allDay) {
        const { start } = eventSpan(e);
        const startMinutes = start.getHours() * 60 + start.getMinutes();
        delta += (t.minutes - Math.round(grabOffset / hourHeight * 60 / 15) * 15 - startMinutes) * 60000;
      }
      void moveEvent(e, delta);
    };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up, true);
  };

  // Keys while the screen is shown and nothing else takes them.
  const onKey = (ev: KeyboardEvent): void => {
    if (ev.defaultPrevented || ev.ctrlKey || ev.metaKey || ev.altKey || document.querySelector('dialog[open]')) return;
    const t = ev.target as HTMLElement | null;
    if (t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) return;
    const keys: Record<string, () => void> = {
      t: () => go(startOfDay(new Date())),
      n: () => void newEvent(),
      m: () => setView('month'),
      w: () => setView('week'),
      d: () => setView('day'),
      a: () => setView('agenda'),
      PageUp: () => step(-1),
      PageDown: () => step(1),
    };
    const run = keys[ev.key];
    if (run) {
      ev.preventDefault();
      run();
    }
  };
  document.addEventListener('keydown', onKey);

  active = { newEvent: () => void newEvent(), today: () => go(startOfDay(new Date())), step, view: setView };
  paintToolbar();
  paintSide();
  const stopVaults = vaults.subscribe(() => void reload());
  screenLoading(reload());
  return () => {
    alive = false;
    active = null;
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
    active?.newEvent();
  },
});
registerAction({ id: 'calendar.today', title: 'Calendar: go to today', when: onCalendar, run: () => active?.today() });
registerAction({ id: 'calendar.agenda', title: 'Calendar: show the agenda', when: onCalendar, run: () => active?.view('agenda') });
