// The tasks screen: the task lines of every page and the to-dos of the calendars, across
// the vaults or in one, grouped by page or by due date, ticked where they stand.
import { invoke } from '../client';
import { h, icon, replace, uid } from '../dom';
import { icons } from '../icons';
import { registerScreen, screenLoading, showError } from '../shell';
import { vaults } from '../state';
import {
  bucketOf,
  groupTasks,
  sameTask,
  listArgs,
  matchesDue,
  setArgs,
  tagsOf,
  type DueFilter,
  type ListFilter,
  type TaskItem,
} from './model';
import {
  firstView,
  initialState,
  step,
  type TasksAction,
  type TasksPart,
  type TasksState,
  type TasksView,
} from './state';
import { openPage } from '../navigation';
import { visibleName } from '../names';
import { WindowedList } from '../windowed_list';
import './tasks.css';

// Above this many rows the list is drawn a window at a time.
const windowedFrom = 300;

type Row = { head: { key: string; title: string; hint?: string } } | { task: TaskItem };

// Kept between visits of the screen.
const screen: { view: TasksView } = { view: firstView };

function select(label: string, options: [string, string][], value: string, onChange: (v: string) => void): HTMLElement {
  const id = uid('tasks-filter');
  const el = h(
    'select',
    { id, class: 'input tasks-select', onChange: (e: Event) => onChange((e.target as HTMLSelectElement).value) },
    options.map(([v, text]) => h('option', { value: v }, text)),
  );
  el.value = value;
  return h('label', { class: 'tasks-filter', for: id }, h('span', { class: 'tasks-filter-label' }, label), el);
}

function segmented(
  name: string,
  label: string,
  options: [string, string][],
  value: string,
  onChange: (v: string) => void,
): HTMLElement {
  return h(
    'div',
    { class: 'segmented', role: 'radiogroup', 'aria-label': label },
    options.flatMap(([v, text]) => {
      const id = uid(name);
      return [
        h('input', {
          id,
          class: 'segmented-input',
          type: 'radio',
          name,
          value: v,
          checked: v === value,
          onChange: () => onChange(v),
        }),
        h('label', { for: id, class: 'segmented-label', dataset: { value: v } }, text),
      ];
    }),
  );
}

function mount(el: HTMLElement): () => void {
  let s: TasksState = initialState(screen.view);
  let alive = true;
  let typing: ReturnType<typeof setTimeout> | undefined;
  const toolbar = h('div', { class: 'tasks-toolbar' });
  const count = h('p', { class: 'muted tasks-count', 'aria-live': 'polite' });
  const list = h('div', { class: 'tasks-groups' });
  const tagList = h('datalist', { id: uid('tasks-tags') });
  const undoBar = h('div', { class: 'tasks-undo', role: 'status', hidden: true });
  el.append(
    h(
      'div',
      { class: 'tasks-screen' },
      h('h1', { class: 'screen-title' }, 'Tasks'),
      toolbar,
      count,
      list,
      tagList,
      undoBar,
    ),
  );

  const vaultName = (id: string): string => {
    const v = vaults.get().find((x) => x.id === id);
    return v ? String(v.name ?? v.id) : id;
  };

  const paintToolbar = (): void => {
    const tagId = uid('tasks-tag');
    const tagInput = h('input', {
      id: tagId,
      class: 'input tasks-tag',
      type: 'search',
      placeholder: 'Any tag',
      list: tagList.id,
      value: s.view.tag,
      // Listed again as the user types, once the typing pauses.
      onInput: (e: Event) => {
        dispatch({ type: 'asking', change: { tag: (e.target as HTMLInputElement).value } });
        clearTimeout(typing);
        typing = setTimeout(() => void load(), 250);
      },
    });
    replace(
      toolbar,
      select(
        'Vault',
        [['', 'All vaults'], ...vaults.get().map((v): [string, string] => [v.id, visibleName(String(v.name ?? v.id))])],
        s.view.vault,
        (vault) => ask({ vault }),
      ),
      segmented(
        'tasks-state',
        'Which tasks',
        [
          ['open', 'Open'],
          ['done', 'Done'],
          ['all', 'All'],
        ],
        s.view.state,
        (v) => ask({ state: v as TasksView['state'] }),
      ),
      select(
        'Priority',
        [
          ['', 'Any'],
          ['high', 'High'],
          ['medium', 'Medium'],
          ['low', 'Low'],
          ['none', 'None'],
        ],
        s.view.priority,
        (priority) => ask({ priority }),
      ),
      h('label', { class: 'tasks-filter', for: tagId }, h('span', { class: 'tasks-filter-label' }, 'Tag'), tagInput),
      select(
        'Due',
        [
          ['any', 'Any time'],
          ['today', 'Today'],
          ['week', 'This week'],
          ['overdue', 'Overdue'],
        ],
        s.view.due,
        (v) => dispatch({ type: 'shown', change: { due: v as DueFilter } }),
      ),
      segmented(
        'tasks-group',
        'Group by',
        [
          ['page', 'By page'],
          ['due', 'By due date'],
        ],
        s.view.group,
        (v) => dispatch({ type: 'shown', change: { group: v as TasksView['group'] } }),
      ),
      h('button', { type: 'button', class: 'button tasks-refresh', onClick: () => void load() }, 'Refresh'),
    );
  };

  // The last tick can be taken back from a notice at the screen's foot, for a while.
  let undoTimer: ReturnType<typeof setTimeout> | undefined;
  const hideUndo = (): void => {
    clearTimeout(undoTimer);
    undoBar.hidden = true;
    replace(undoBar);
  };
  const offerUndo = (task: TaskItem, ticked: boolean): void => {
    const undo = async (): Promise<void> => {
      hideUndo();
      try {
        // The line as the tick left it: task_set takes only the line it would change.
        const now = await invoke('tasks_list', { state: 'all', vaults: [task.vault] });
        const same = now.find((t) => sameTask(t, task));
        if (!same) throw new Error('the task is no longer on its page');
        await invoke('task_set', setArgs(same, !ticked, new Date()));
      } catch (error) {
        showError(error, 'Could not undo');
      }
      await load();
    };
    replace(
      undoBar,
      h('span', { class: 'tasks-undo-text' }, `${ticked ? 'Done' : 'Opened again'}: ${visibleName(task.text)}`),
      h('button', { type: 'button', class: 'button small tasks-undo-button', onClick: () => void undo() }, 'Undo'),
      h(
        'button',
        { type: 'button', class: 'icon-button', 'aria-label': 'Dismiss', onClick: hideUndo },
        icon(icons.close, 16),
      ),
    );
    undoBar.hidden = false;
    clearTimeout(undoTimer);
    undoTimer = setTimeout(hideUndo, 10_000);
  };

  const tick = async (task: TaskItem, box: HTMLInputElement): Promise<void> => {
    box.disabled = true;
    const ticking = box.checked;
    try {
      await invoke('task_set', setArgs(task, ticking, new Date()));
      if (alive) offerUndo(task, ticking);
    } catch (error) {
      box.checked = !ticking;
      // The command's message says why (a conflict: the line changed on its page).
      showError(error, ticking ? 'Could not tick the task' : 'Could not open the task again');
    }
    await load();
  };

  const row = (task: TaskItem, now: Date): HTMLElement => {
    const done = task.state !== 'open';
    const box = h('input', {
      type: 'checkbox',
      class: 'tasks-box',
      checked: done,
      'aria-label': `${done ? 'Open again' : 'Done'}: ${visibleName(task.text)}`,
      onChange: (e: Event) => void tick(task, e.target as HTMLInputElement),
    });
    const bucket = bucketOf(task, now);
    const todo = task.kind === 'todo';
    const meta = h(
      'span',
      { class: 'tasks-meta' },
      todo ? h('span', { class: 'tasks-badge tasks-todo', title: visibleName(task.path) }, 'Calendar to-do') : null,
      task.due ? h('span', { class: `tasks-badge tasks-due tasks-due-${bucket}` }, `Due ${task.due}`) : null,
      task.scheduled ? h('span', { class: 'tasks-badge' }, `Scheduled ${task.scheduled}`) : null,
      task.priority ? h('span', { class: `tasks-badge tasks-priority-${task.priority}` }, task.priority) : null,
      task.doneDate ? h('span', { class: 'tasks-badge' }, `Done ${task.doneDate}`) : null,
      task.tags.map((t) => h('span', { class: 'tasks-tag-chip' }, visibleName(`#${t.replace(/^#/, '')}`))),
      s.view.group === 'due'
        ? h('span', { class: 'tasks-where' }, visibleName(todo ? task.path : `${task.path}:${task.line}`))
        : null,
    );
    const label = todo
      ? h('span', { class: 'tasks-text' }, visibleName(task.text))
      : h(
          'button',
          {
            type: 'button',
            class: 'tasks-text tasks-open',
            title: `Open ${visibleName(task.path)} at line ${task.line}`,
            onClick: () => openPage({ vault: task.vault, path: task.path, line: task.line }),
          },
          visibleName(task.text),
        );
    return h(
      'li',
      {
        class: 'tasks-item',
        dataset: { state: task.state, kind: task.kind, path: task.path, line: String(task.line) },
      },
      box,
      h(
        'div',
        { class: 'tasks-body' },
        label,
        task.heading && s.view.group === 'page'
          ? h('span', { class: 'tasks-heading' }, visibleName(task.heading))
          : null,
        meta,
      ),
    );
  };

  // The long list: group titles and tasks as rows of one windowed list.
  const windowed = h('ul', { class: 'tasks-list tasks-windowed', 'aria-label': 'Tasks' });
  let rows: WindowedList<Row> | null = null;
  let paintedAt = new Date();
  const windowRows = (): WindowedList<Row> =>
    (rows ??= new WindowedList<Row>({
      host: windowed,
      scroller: el,
      heights: { estimate: (r) => ('head' in r ? 44 : 42) },
      render: (r) =>
        'head' in r
          ? h(
              'li',
              { class: 'tasks-window-head', dataset: { group: r.head.key } },
              h(
                'h2',
                { class: 'tasks-group-title' },
                visibleName(r.head.title),
                r.head.hint ? h('span', { class: 'tasks-group-hint' }, visibleName(r.head.hint)) : null,
              ),
            )
          : row(r.task, paintedAt),
    }));

  const paintList = (): void => {
    const now = new Date();
    paintedAt = now;
    const shown = s.tasks.filter((t) => matchesDue(t, s.view.due, now));
    const groups = groupTasks(shown, s.view.group, now, vaultName, !s.view.vault && vaults.get().length > 1);
    count.textContent = shown.length === 1 ? '1 task' : `${shown.length} tasks`;
    if (shown.length + groups.length > windowedFrom) {
      const flat: Row[] = [];
      for (const g of groups) {
        flat.push({ head: { key: g.key, title: g.title, hint: g.hint } });
        for (const t of g.tasks) flat.push({ task: t });
      }
      if (windowed.parentElement !== list) replace(list, windowed);
      windowRows().set(flat);
    } else {
      replace(
        list,
        groups.length === 0
          ? h('p', { class: 'tasks-empty muted' }, 'No task matches.')
          : groups.map((g) =>
              h(
                'section',
                { class: 'tasks-group', dataset: { group: g.key } },
                h(
                  'h2',
                  { class: 'tasks-group-title' },
                  visibleName(g.title),
                  g.hint ? h('span', { class: 'tasks-group-hint' }, visibleName(g.hint)) : null,
                ),
                h(
                  'ul',
                  { class: 'tasks-list' },
                  g.tasks.map((t) => row(t, now)),
                ),
              ),
            ),
      );
    }
    replace(
      tagList,
      tagsOf(s.tasks).map((t) => h('option', { value: t })),
    );
  };

  // A newer call's mark stays while its answer is awaited.
  const paintBusy = (): void => {
    if (s.loading) list.setAttribute('aria-busy', 'true');
    else list.removeAttribute('aria-busy');
  };

  const painters: Record<TasksPart, () => void> = { toolbar: () => paintToolbar(), list: paintList, busy: paintBusy };

  // Every change goes through here: the record, then one paint of what it names.
  const dispatch = (action: TasksAction): void => {
    const next = step(s, action);
    s = next.state;
    screen.view = s.view;
    for (const part of next.paint) painters[part]();
  };

  const ask = (change: Partial<ListFilter>): void => {
    dispatch({ type: 'asking', change });
    void load();
  };

  const load = async (): Promise<void> => {
    dispatch({ type: 'asked' });
    const ticket = s.asked;
    try {
      const answer = await invoke('tasks_list', listArgs(s.view));
      if (!alive || ticket !== s.asked) return;
      dispatch({ type: 'arrived', ticket, tasks: answer });
    } catch (error) {
      if (alive && ticket === s.asked) showError(error, 'Listing the tasks');
    } finally {
      dispatch({ type: 'settled', ticket });
    }
  };

  paintToolbar();
  const stop = vaults.subscribe(() => {
    dispatch({ type: 'vaultsChanged', vaults: vaults.get().map((v) => v.id) });
    void load();
  });
  screenLoading(load());
  return () => {
    alive = false;
    clearTimeout(typing);
    clearTimeout(undoTimer);
    rows?.destroy();
    stop();
  };
}

registerScreen({ id: 'tasks', title: 'Tasks', icon: icons.tasks, keys: 'Mod-3', order: 30, mount });
