// The notes screen and its actions.
import { icons } from '../icons';
import { registerAction, registerScreen, showScreen } from '../shell';
import { onEvent } from '../client';
import { onOpenPage } from '../navigation';
import { NotesScreen } from './screen';
import { onStatus } from './deletes';
import './notes.css';

// The mounted screen, and today's note asked for by the desktop before the window's frame stood.
const notes: { screen: NotesScreen | null; todayAsked: boolean } = { screen: null, todayAsked: false };

registerScreen({
  id: 'notes',
  title: 'Notes',
  icon: icons.notes,
  keys: 'Mod-1',
  order: 10,
  mount(el) {
    const screen = new NotesScreen(el);
    notes.screen = screen;
    if (notes.todayAsked) {
      notes.todayAsked = false;
      void screen.openToday();
    }
    return () => {
      screen.destroy();
      if (notes.screen === screen) notes.screen = null;
    };
  },
});

// Runs on the notes screen, opening it first when another screen is shown.
function onNotes(run: (s: NotesScreen) => unknown): () => Promise<void> {
  return async () => {
    if (!notes.screen) showScreen('notes');
    if (notes.screen) await run(notes.screen);
  };
}

const whenPage = () => !!notes.screen?.hasPage();

registerAction({ id: 'notes.quickSwitch', title: 'Open a page…', keys: 'Mod-p', run: onNotes((s) => s.quickSwitch()) });
registerAction({ id: 'notes.newPage', title: 'New page', keys: 'Mod-n', run: onNotes((s) => s.newPage()) });
registerAction({
  id: 'notes.search',
  title: 'Search pages',
  keys: 'Mod-Shift-f',
  run: onNotes((s) => s.showSide('search')),
});
registerAction({
  id: 'notes.files',
  title: 'Show the files',
  keys: 'Mod-Shift-e',
  run: onNotes((s) => s.showSide('files')),
});
registerAction({
  id: 'notes.conflicts',
  title: 'Show sync conflicts',
  keys: 'Mod-Shift-c',
  run: onNotes((s) => s.showSide('conflicts')),
});
registerAction({
  id: 'notes.switchVault',
  title: 'Switch vault…',
  keys: 'Mod-Shift-o',
  run: onNotes((s) => s.pickVault()),
});
registerAction({ id: 'notes.spaces', title: 'Edit spaces…', run: onNotes((s) => s.spaces()) });
registerAction({
  id: 'notes.outline',
  title: 'Show the outline',
  when: whenPage,
  run: onNotes((s) => s.showInfo('outline')),
});
registerAction({
  id: 'notes.backlinks',
  title: 'Show backlinks',
  keys: 'Mod-Shift-b',
  when: whenPage,
  run: onNotes((s) => s.showInfo('backlinks')),
});
registerAction({
  id: 'notes.properties',
  title: 'Show properties',
  when: whenPage,
  run: onNotes((s) => s.showInfo('properties')),
});
registerAction({
  id: 'notes.rename',
  title: 'Rename the page…',
  keys: 'F2',
  when: whenPage,
  run: onNotes((s) => s.renameActive()),
});
registerAction({
  id: 'notes.move',
  title: 'Move the page to a folder…',
  keys: 'Mod-Shift-m',
  when: whenPage,
  run: onNotes((s) => s.moveActive()),
});
registerAction({
  id: 'notes.closeTab',
  title: 'Close the page',
  keys: 'Mod-w',
  when: whenPage,
  run: onNotes((s) => s.closeTab()),
});
registerAction({ id: 'notes.pin', title: 'Pin or unpin the page', when: whenPage, run: onNotes((s) => s.togglePin()) });
registerAction({
  id: 'notes.save',
  title: 'Save the page now',
  keys: 'Mod-s',
  when: whenPage,
  run: onNotes((s) => s.saveNow()),
});
registerAction({ id: 'notes.today', title: "Open today's note", run: onNotes((s) => s.openToday()) });

// Between tabs and back and forward in one: only while the notes screen shows, so that the
// keys stay other screens' own there.
const onScreen = (test: (s: NotesScreen) => boolean) => () =>
  !!notes.screen && !!document.querySelector(".screen-body[data-screen='notes']") && test(notes.screen);
const severalTabs = onScreen((s) => s.hasTabs() > 1);
registerAction({
  id: 'notes.nextTab',
  title: 'Next tab',
  keys: 'Mod-Tab',
  when: severalTabs,
  run: onNotes((s) => s.cycleTab(1)),
});
registerAction({
  id: 'notes.nextTab.alt',
  title: 'Next tab',
  keys: 'Mod-PageDown',
  hidden: true,
  when: severalTabs,
  run: onNotes((s) => s.cycleTab(1)),
});
registerAction({
  id: 'notes.previousTab',
  title: 'Previous tab',
  keys: 'Mod-Shift-Tab',
  when: severalTabs,
  run: onNotes((s) => s.cycleTab(-1)),
});
registerAction({
  id: 'notes.previousTab.alt',
  title: 'Previous tab',
  keys: 'Mod-PageUp',
  hidden: true,
  when: severalTabs,
  run: onNotes((s) => s.cycleTab(-1)),
});
registerAction({
  id: 'notes.back',
  title: 'Back',
  keys: 'Alt-ArrowLeft',
  when: onScreen((s) => s.canGo(-1)),
  run: onNotes((s) => s.history(-1)),
});
registerAction({
  id: 'notes.forward',
  title: 'Forward',
  keys: 'Alt-ArrowRight',
  when: onScreen((s) => s.canGo(1)),
  run: onNotes((s) => s.history(1)),
});

// A delete confirmed in the window is held at the sync cycle after it: the sync events say so.
onEvent('sync', (p: { vault?: string; status?: { deletesHeld?: { count: number; paths: string[] } } }) =>
  onStatus(p?.vault, p?.status),
);

// The desktop entry's "Today's note" arrives as a deep link.
onEvent('deeplink', (p: { target?: unknown }) => {
  if (p?.target !== 'today') return;
  if (notes.screen || document.getElementById('screen')) void onNotes((s) => s.openToday())();
  else notes.todayAsked = true;
});

// The pages other screens ask for (tasks, the assistant's citations, message references, the graph).
onOpenPage(({ vault, path, line }) => void onNotes((s) => s.openAt(vault, path, line))());
