// The task list's logic without the page: due buckets, grouping, the filters tasks_list
// does not take, and the arguments task_set needs.

import type { CommandArgs, TaskItem } from '../commands.gen';

// One task as tasks_list answers it.
export type { TaskItem };

export type DueFilter = 'any' | 'today' | 'week' | 'overdue';
export type Bucket = 'overdue' | 'today' | 'week' | 'later' | 'none';

export interface ListFilter {
  state: 'open' | 'done' | 'all';
  priority: string; // "" for any
  tag: string; // "" for any
  vault: string; // "" for every vault
}

// The local date as YYYY-MM-DD.
export function isoDate(d: Date): string {
  const pad = (n: number): string => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// Today and the Sunday that ends this week (weeks start on Monday), as YYYY-MM-DD.
export function weekBounds(today: Date): { today: string; weekEnd: string } {
  const end = new Date(today.getFullYear(), today.getMonth(), today.getDate());
  const weekday = (end.getDay() + 6) % 7; // Monday 0 … Sunday 6
  end.setDate(end.getDate() + (6 - weekday));
  return { today: isoDate(today), weekEnd: isoDate(end) };
}

// A due text's date part, if it starts with one.
function dueDate(task: TaskItem): string | null {
  const m = /^\d{4}-\d{2}-\d{2}/.exec(task.due ?? '');
  return m ? m[0] : null;
}

export function bucketOf(task: TaskItem, today: Date): Bucket {
  const due = dueDate(task);
  if (!due) return 'none';
  const { today: day, weekEnd } = weekBounds(today);
  // A finished task is late for nobody.
  if (due < day) return task.state === 'open' ? 'overdue' : 'today';
  if (due === day) return 'today';
  if (due <= weekEnd) return 'week';
  return 'later';
}

export function matchesDue(task: TaskItem, due: DueFilter, today: Date): boolean {
  if (due === 'any') return true;
  const bucket = bucketOf(task, today);
  const overdue = bucket === 'overdue';
  if (due === 'overdue') return overdue;
  if (due === 'today') return bucket === 'today' || overdue;
  return bucket === 'today' || bucket === 'week' || overdue;
}

export interface Group {
  key: string;
  title: string;
  hint?: string;
  tasks: TaskItem[];
}

const bucketTitles: Record<Bucket, string> = {
  overdue: 'Overdue',
  today: 'Today',
  week: 'This week',
  later: 'Later',
  none: 'No due date',
};

// Groups in a stable order, each keeping the order the command gave its tasks. By page:
// pages in the order their first task came, the vault's name as a hint when several vaults
// are listed. By due date: overdue, today, this week, later, none.
export function groupTasks(
  tasks: TaskItem[],
  by: 'page' | 'due',
  today: Date,
  vaultName: (id: string) => string = (id) => id,
  manyVaults = false,
): Group[] {
  const groups = new Map<string, Group>();
  if (by === 'due') {
    for (const b of Object.keys(bucketTitles) as Bucket[]) groups.set(b, { key: b, title: bucketTitles[b], tasks: [] });
    for (const t of tasks) groups.get(bucketOf(t, today))!.tasks.push(t);
    return [...groups.values()].filter((g) => g.tasks.length > 0);
  }
  for (const t of tasks) {
    const key = `${t.vault}\n${t.path}`;
    let g = groups.get(key);
    if (!g) {
      g = { key, title: pageTitle(t.path), hint: manyVaults ? `${vaultName(t.vault)} · ${t.path}` : t.path, tasks: [] };
      groups.set(key, g);
    }
    g.tasks.push(t);
  }
  return [...groups.values()];
}

// "Projects/Plan.md" reads as "Plan".
export function pageTitle(path: string): string {
  const name = path.split('/').pop() ?? path;
  return name.replace(/\.(md|ics)$/i, '') || path;
}

// What task_set needs: the line as tasks_list gave it stands for "the task as I saw it", so
// a line changed since is refused rather than overwritten.
// The same task in a later listing: a tick changes its line's text, not where it stands.
export function sameTask(a: TaskItem, b: TaskItem): boolean {
  if (a.vault !== b.vault || a.path !== b.path || a.kind !== b.kind) return false;
  return a.kind === 'todo' ? (a.uid ?? '') === (b.uid ?? '') : a.line === b.line;
}

export function setArgs(task: TaskItem, done: boolean, today: Date): CommandArgs<'task_set'> {
  const args: CommandArgs<'task_set'> = {
    vault: task.vault,
    path: task.path,
    text: task.raw,
    done,
    today: isoDate(today),
  };
  if (task.kind !== 'todo') args.line = task.line;
  return args;
}

// The arguments of tasks_list for the filters it takes itself.
export function listArgs(f: ListFilter): CommandArgs<'tasks_list'> {
  const args: CommandArgs<'tasks_list'> = { state: f.state };
  if (f.priority) args.priority = f.priority;
  const tag = f.tag.trim().replace(/^#/, '');
  if (tag) args.tag = tag;
  if (f.vault) args.vaults = [f.vault];
  return args;
}

// Every tag the listed tasks carry, for the tag filter's choices.
export function tagsOf(tasks: TaskItem[]): string[] {
  const seen = new Set<string>();
  for (const t of tasks) for (const tag of t.tags) seen.add(tag.replace(/^#/, ''));
  return [...seen].sort((a, b) => a.localeCompare(b));
}
