// Leaving the window (Ctrl+Q, the tray's Quit, closing it) keeps what was typed: each part of
// the window that holds unsaved work saves it first, and says what it could not save; then
// the person is asked before that is lost.
import { closeWindow, invoke, whenClosing } from '../client';
import { h } from '../dom';
import { confirmDialog } from './dialogs';

// Saves what it can and answers, in words, what would still be lost ("“Plan”: disk full").
export type UnsavedWork = () => Promise<string[]> | string[];

const holders = new Set<UnsavedWork>();
const leaving = { chosen: false, asking: false };

export function holdUnsaved(work: UnsavedWork): () => void {
  holders.add(work);
  return () => void holders.delete(work);
}

async function unsaved(): Promise<string[]> {
  const answers = await Promise.all(
    [...holders].map(async (work) => {
      try {
        return await work();
      } catch (error) {
        console.error(error);
        return [];
      }
    }),
  );
  return answers.flat();
}

// Whether to go although `lost` would be lost; once chosen, nothing asks again.
async function askToLeave(how: 'quit' | 'close', lost: string[]): Promise<boolean> {
  if (leaving.asking) return false;
  leaving.asking = true;
  try {
    const go = await confirmDialog({
      title: how === 'quit' ? 'Quit with unsaved changes?' : 'Close with unsaved changes?',
      message: h(
        'div',
        null,
        h('p', null, 'These are not saved, and would be lost:'),
        h(
          'ul',
          { class: 'unsaved-list' },
          lost.map((l) => h('li', null, l)),
        ),
      ),
      confirm: how === 'quit' ? 'Quit anyway' : 'Close anyway',
      danger: true,
    });
    if (go) leaving.chosen = true;
    return go;
  } finally {
    leaving.asking = false;
  }
}

// The Quit action: saves, asks where something would be lost, then ends the program.
export async function quit(): Promise<void> {
  if (leaving.asking) return;
  const lost = leaving.chosen ? [] : await unsaved();
  if (lost.length && !(await askToLeave('quit', lost))) return;
  leaving.chosen = true;
  await invoke('app_quit');
}

// The program asks before the window closes or the program quits (the tray's Quit, a closed
// window, a signal): what can be saved is, and the answer comes at once, since the program
// waits for it; a question goes on after the answer, and leaves by itself when it is taken.
whenClosing(async (how) => {
  if (leaving.chosen) return true;
  const lost = await unsaved();
  if (!lost.length) return true;
  void askToLeave(how, lost).then((go) => {
    if (!go) return;
    if (how === 'quit') void invoke('app_quit');
    else closeWindow();
  });
  return false;
});
