// Actions: what the palette lists and the keys start. A screen registers its own; each runs
// with its failure reported under its title.
import { reportError } from '../errors';
import { rankNamed } from '../fuzzy';
import { keyLabel, matchesKey } from '../keys';
import { pickDialog } from './dialogs';
import { dismissNewestError } from './notices';
import { newVaultDialog } from './new_vault';

export interface ActionDef {
  id: string;
  title: string;
  keys?: string;
  // Available (in the palette and by its keys) only while this answers true.
  when?: () => boolean;
  // Left out of the palette: a second key for an action listed there.
  hidden?: boolean;
  // What the action is about (a screen's name, for its "Go to"): a query that starts it
  // ranks this action first in the palette.
  name?: string;
  // Heard while a modal dialog is open too: the open dialogs are dismissed before it runs.
  overDialogs?: boolean;
  run(): void | Promise<void>;
}

const actions = new Map<string, ActionDef>();

export function registerAction(def: ActionDef): () => void {
  actions.set(def.id, def);
  return () => {
    if (actions.get(def.id) === def) actions.delete(def.id);
  };
}

registerAction({ id: 'vault.new', title: 'New vault…', run: () => newVaultDialog().then(() => undefined) });

export function runAction(id: string): void {
  const action = actions.get(id);
  if (!action) return;
  Promise.resolve()
    .then(() => action.run())
    .catch((error) => reportError(error, action.title));
}

export async function openPalette(): Promise<void> {
  const available = (): ActionDef[] => [...actions.values()].filter((a) => !a.hidden && (!a.when || a.when()));
  const chosen = await pickDialog('Commands', 'Type a command', (query) =>
    rankNamed(
      query,
      available(),
      (a) => a.title,
      (a) => a.name,
    ).map((a) => ({
      id: a.id,
      title: a.title,
      hint: a.keys ? keyLabel(a.keys) : undefined,
    })),
  );
  if (chosen) runAction(chosen.id);
}

// The keys of the actions, heard on the whole document.
export function onKey(event: KeyboardEvent): void {
  if (event.defaultPrevented) return;
  // A modal dialog keeps its keys to itself, but for those that leave it (Quit).
  if (document.querySelector('dialog[open]')) {
    const over = [...actions.values()].find((a) => a.overDialogs && a.keys && matchesKey(event, a.keys));
    if (!over) return;
    event.preventDefault();
    // The dialogs stay: what is typed in one is asked about before it is lost, and stays
    // there when the person chooses to stay.
    runAction(over.id);
    return;
  }
  if (
    event.key === 'Escape' &&
    !event.ctrlKey &&
    !event.altKey &&
    !event.shiftKey &&
    !event.metaKey &&
    dismissNewestError()
  ) {
    event.preventDefault();
    return;
  }
  for (const action of actions.values()) {
    if (action.keys && matchesKey(event, action.keys) && (!action.when || action.when())) {
      event.preventDefault();
      runAction(action.id);
      return;
    }
  }
}
