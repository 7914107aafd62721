// The composer's picker of things to point at: the vault's pages, files, open tasks and
// events, searched as the user types.
import { invoke } from '../client';
import { listAll } from '../tree_listing';
import { rank } from '../fuzzy';
import { pickDialog } from '../shell';
import { refChoices, type RefChoice } from './model';

// The most a message carries.
export const maxRefs = 20;

const day = 86_400_000;
const isoDay = (ms: number): string => new Date(ms).toISOString().slice(0, 10);

// What could not be listed (no calendar, a server copy without tasks) leaves its kind out.
async function listed<T>(work: Promise<T[]>): Promise<T[]> {
  try {
    const got = await work;
    return Array.isArray(got) ? got : [];
  } catch {
    return [];
  }
}

async function choicesOf(vault: string): Promise<RefChoice[]> {
  const now = Date.now();
  const [tree, tasks, events] = await Promise.all([
    listed(listAll(invoke, vault)),
    listed(invoke('tasks_list', { state: 'open', vaults: [vault] })),
    listed(invoke('calendar_events', { from: isoDay(now - 30 * day), to: isoDay(now + 365 * day), vaults: [vault] })),
  ]);
  return refChoices(vault, tree, tasks, events);
}

// Answers the chosen thing, or null when the user dismissed the picker.
export async function pickRef(vault: string, taken: RefChoice[]): Promise<RefChoice | null> {
  const all = choicesOf(vault);
  const chosen = await pickDialog(
    'Refer to a page, task, event or file',
    'Type to find a page, task, event or file',
    async (query) => {
      const free = (await all).filter((c) => !taken.some((t) => t.id === c.id));
      return rank(query, free, (c) => `${c.title} ${c.hint}`, 50).map((c) => ({
        id: c.id,
        title: c.title,
        hint: c.hint,
      }));
    },
  );
  if (!chosen) return null;
  return (await all).find((c) => c.id === chosen.id) ?? null;
}
