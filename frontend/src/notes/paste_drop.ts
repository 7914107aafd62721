// Paste and drop in the page editor. Files the engine hands the page become attachments; a
// picture or files that only the toolkit's clipboard holds (the engine hands the page nothing
// of them) are asked of the shell, and so are the files another program dropped on the editor
// (those dropped elsewhere in the window go to the intake). Files named by another program are
// stored only once the user agreed. A file's size is checked before it is read.
import type { EditorView } from '@codemirror/view';
import { readClipboard, readDrop } from '../client';
import { reportError } from '../errors';
import { confirmDialog } from '../shell';
import {
  attachQuestion,
  dropRoute,
  notAddedText,
  pasteRoute,
  splitBySize,
  tooLargeReason,
  type Handed,
} from './attachments';

// `dropped`: let go at `at` (the links then go to the end of that line), not pasted there.
type OnFiles = (files: File[], at: number, dropped: boolean) => void;

// What window.nimbrel.readClipboard() and readDrop() answer. `listed`: the files came as a
// list of paths (copied in a file manager, dropped), not as a picture's bytes.
interface ShellFiles {
  files: { name: string; type: string; bytesBase64: string; folder?: string }[];
  refused: { name: string; reason: string }[];
  listed?: boolean;
}

function handed(data: DataTransfer | null): { handed: Handed; files: File[] } {
  if (!data) return { handed: { types: [], files: 0, uriList: '' }, files: [] };
  const files = [...data.files];
  if (!files.length) {
    for (const item of data.items) {
      const file = item.kind === 'file' ? item.getAsFile() : null;
      if (file) files.push(file);
    }
  }
  const types = [...data.types];
  const uriList = types.includes('text/uri-list') ? data.getData('text/uri-list') : '';
  return { handed: { types, files: files.length, uriList }, files };
}

function take(files: File[], at: number, onFiles: OnFiles, context: string): void {
  const { kept, tooLarge } = splitBySize(files);
  for (const file of tooLarge) reportError(notAddedText(file.name, tooLargeReason()), context);
  if (kept.length) onFiles(kept, at, context === 'Dropping');
}

function bytesOf(base64: string): Uint8Array<ArrayBuffer> {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

// The shell's answer: each refusal said, the files asked about when `ask` holds for them, then
// attached. Answers whether the shell had anything to say.
async function takeFromShell(
  asked: Promise<unknown> | null,
  at: number,
  onFiles: OnFiles,
  context: string,
  ask: (answer: ShellFiles) => boolean,
): Promise<boolean> {
  let answer: ShellFiles | null = null;
  try {
    answer = ((await asked) as ShellFiles | null) ?? null;
  } catch (error) {
    reportError(error, context);
  }
  if (!answer) return false;
  for (const refused of answer.refused) reportError(notAddedText(refused.name, refused.reason), context);
  const files = answer.files.map((f) => new File([bytesOf(f.bytesBase64)], f.name, { type: f.type }));
  if (!files.length) return answer.refused.length > 0;
  if (ask(answer)) {
    const agreed = await confirmDialog({
      title: 'Attach files',
      message: attachQuestion(answer.files),
      confirm: 'Attach',
    });
    if (!agreed) return true;
  }
  take(files, at, onFiles, context);
  return true;
}

async function pasteFromShell(view: EditorView, at: number, onFiles: OnFiles, text: string): Promise<void> {
  // Any program may own the clipboard and name any file: a list is asked about, always.
  const said = await takeFromShell(readClipboard(), at, onFiles, 'Pasting', (a) => !!a.listed);
  // Nothing the shell could read either: the text the engine had, as its own paste would.
  if (!said && text) view.dispatch(view.state.replaceSelection(text));
}

export function pasteDropHandlers(hooks: { onFiles?: OnFiles }) {
  return {
    paste: (e: ClipboardEvent, v: EditorView): boolean => {
      const onFiles = hooks.onFiles;
      if (!onFiles || v.state.readOnly) return false;
      const { handed: got, files } = handed(e.clipboardData);
      const route = pasteRoute(got);
      if (route === 'engine') return false;
      e.preventDefault();
      const at = v.state.selection.main.head;
      if (route === 'files') take(files, at, onFiles, 'Pasting');
      else void pasteFromShell(v, at, onFiles, e.clipboardData?.getData('text/plain') ?? '');
      return true;
    },
    drop: (e: DragEvent, v: EditorView): boolean => {
      const { handed: got, files } = handed(e.dataTransfer);
      const route = dropRoute(got);
      if (route === 'engine') return false;
      e.preventDefault();
      const onFiles = hooks.onFiles;
      // A page that takes no files leaves the drop to the shell, which takes it to the intake.
      if (!onFiles || v.state.readOnly) return true;
      const at = v.posAtCoords({ x: e.clientX, y: e.clientY }) ?? v.state.selection.main.head;
      if (route === 'files') take(files, at, onFiles, 'Dropping');
      // The person let the files go here: only several are asked about.
      else void takeFromShell(readDrop(), at, onFiles, 'Dropping', (a) => a.files.length > 1);
      return true;
    },
  };
}
