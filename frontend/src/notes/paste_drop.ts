// Paste and drop in the page editor. Files the engine hands the page become attachments; a
// picture or files that only the toolkit's clipboard holds (the engine hands the page nothing
// of them) are asked of the shell; files dropped from another program are the shell's, which
// takes them to the intake. A file's size is checked before it is read.
import type { EditorView } from '@codemirror/view';
import { readClipboard } from '../client';
import { reportError } from '../errors';
import { dropRoute, notAddedText, pasteRoute, splitBySize, tooLargeReason, type Handed } from './attachments';

type OnFiles = (files: File[], at: number) => void;

// What window.nimbrel.readClipboard() answers.
interface ShellClipboard {
  files: { name: string; type: string; bytesBase64: string }[];
  refused: { name: string; reason: string }[];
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

function take(files: File[], at: number, onFiles: OnFiles): void {
  const { kept, tooLarge } = splitBySize(files);
  for (const file of tooLarge) reportError(notAddedText(file.name, tooLargeReason()), 'Pasting');
  if (kept.length) onFiles(kept, at);
}

function bytesOf(base64: string): Uint8Array<ArrayBuffer> {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

async function pasteFromShell(view: EditorView, at: number, onFiles: OnFiles, text: string): Promise<void> {
  let answer: ShellClipboard | null = null;
  try {
    answer = ((await readClipboard()) as ShellClipboard | null) ?? null;
  } catch (error) {
    reportError(error, 'Pasting');
  }
  for (const refused of answer?.refused ?? []) reportError(notAddedText(refused.name, refused.reason), 'Pasting');
  const files = (answer?.files ?? []).map((f) => new File([bytesOf(f.bytesBase64)], f.name, { type: f.type }));
  if (files.length) take(files, at, onFiles);
  // Nothing the shell could read either: the text the engine had, as its own paste would.
  else if (text && !answer?.refused.length) view.dispatch(view.state.replaceSelection(text));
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
      if (route === 'files') take(files, at, onFiles);
      else void pasteFromShell(v, at, onFiles, e.clipboardData?.getData('text/plain') ?? '');
      return true;
    },
    drop: (e: DragEvent, v: EditorView): boolean => {
      const { handed: got, files } = handed(e.dataTransfer);
      const route = dropRoute(got);
      if (route === 'engine') return false;
      e.preventDefault();
      if (route === 'files' && hooks.onFiles && !v.state.readOnly) {
        take(files, v.posAtCoords({ x: e.clientX, y: e.clientY }) ?? v.state.selection.main.head, hooks.onFiles);
      }
      return true;
    },
  };
}
