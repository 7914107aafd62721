// What the tasks screen shows, as a record, and the changes made to it: the filter the list
// is asked with, how it is shown (the due filter, the grouping), the tasks as listed, and
// which answer is awaited. The page draws the record; nothing here touches the page or calls
// the program.
import type { DueFilter, ListFilter, TaskItem } from './model';

export interface TasksView extends ListFilter {
  due: DueFilter;
  group: 'page' | 'due';
}

export const firstView: TasksView = { state: 'open', priority: '', tag: '', vault: '', due: 'any', group: 'page' };

export interface TasksState {
  view: TasksView;
  tasks: TaskItem[];
  // The ticket of the newest tasks_list call; an answer to an older one is dropped.
  asked: number;
  loading: boolean;
}

export const initialState = (view: TasksView): TasksState => ({ view, tasks: [], asked: 0, loading: false });

// `busy` is the list's mark while an answer is awaited.
export type TasksPart = 'toolbar' | 'list' | 'busy';

export type TasksAction =
  // What the list is asked with changed: it is listed again.
  | { type: 'asking'; change: Partial<ListFilter> }
  // How the tasks listed are shown changed.
  | { type: 'shown'; change: Partial<Pick<TasksView, 'due' | 'group'>> }
  // The program's vaults changed: a vault chosen that is gone gives way to every vault.
  | { type: 'vaultsChanged'; vaults: string[] }
  | { type: 'asked' }
  | { type: 'arrived'; ticket: number; tasks: TaskItem[] }
  | { type: 'settled'; ticket: number };

export interface TasksStep {
  state: TasksState;
  paint: readonly TasksPart[];
}

export function step(s: TasksState, a: TasksAction): TasksStep {
  switch (a.type) {
    case 'asking':
      return { state: { ...s, view: { ...s.view, ...a.change } }, paint: [] };
    case 'shown':
      return { state: { ...s, view: { ...s.view, ...a.change } }, paint: ['list'] };
    case 'vaultsChanged': {
      const gone = s.view.vault && !a.vaults.includes(s.view.vault);
      return { state: gone ? { ...s, view: { ...s.view, vault: '' } } : s, paint: ['toolbar'] };
    }
    case 'asked':
      return { state: { ...s, asked: s.asked + 1, loading: true }, paint: ['busy'] };
    case 'arrived':
      return a.ticket === s.asked ? { state: { ...s, tasks: a.tasks }, paint: ['list'] } : { state: s, paint: [] };
    case 'settled':
      return a.ticket === s.asked ? { state: { ...s, loading: false }, paint: ['busy'] } : { state: s, paint: [] };
  }
}
