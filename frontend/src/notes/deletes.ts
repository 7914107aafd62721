// Deletes the user confirmed in this window are not asked about a second time. The copy
// holds a mass delete for an answer; when every delete it holds is one the user just
// confirmed here, the answer is theirs already and is given for them. A hold that takes in
// any delete made elsewhere (another program, the file manager) still asks, as before.
import { invoke } from '../client';

interface Held {
  count: number;
  paths: string[];
}

const confirmed = new Map<string, Set<string>>();

export function confirmedHere(vault: string, paths: string[]): void {
  let set = confirmed.get(vault);
  if (!set) confirmed.set(vault, (set = new Set()));
  for (const p of paths) set.add(p);
}

// True when the hold is wholly the user's own deletes: every path is listed (the status
// lists a bounded number) and each was confirmed here.
export function heldAreOurs(held: Held | undefined, ours: ReadonlySet<string> | undefined): boolean {
  if (!held || held.count === 0 || !ours || held.paths.length !== held.count) return false;
  return held.paths.every((p) => ours.has(p));
}

const answering = new Set<string>();

async function answer(vault: string, held: Held): Promise<void> {
  if (answering.has(vault)) return;
  answering.add(vault);
  try {
    await invoke('sync_answer_deletes', { vault, choice: 'deleteEverywhere' });
    const ours = confirmed.get(vault);
    for (const p of held.paths) ours?.delete(p);
  } catch {
    // The held-deletes question stays up for the user to answer.
  } finally {
    answering.delete(vault);
  }
}

export function onStatus(vault: string | undefined, status: { deletesHeld?: Held } | undefined): void {
  if (!vault || !status) return;
  if (heldAreOurs(status.deletesHeld, confirmed.get(vault))) void answer(vault, status.deletesHeld!);
}
