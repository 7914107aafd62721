// Files pasted or dropped into a page: stored in the vault beside the page, under a name that
// is free there, and named in the page by an embed (an image) or a link (any other file).
import { basename, dirname } from '../links';
import { fenceStepper } from '../fences';
import { visibleName, withoutHiddenMarks } from '../names';

const IMAGE_MIME: Record<string, string> = {
  'image/png': '.png',
  'image/jpeg': '.jpg',
  'image/gif': '.gif',
  'image/webp': '.webp',
  'image/avif': '.avif',
  'image/bmp': '.bmp',
  'image/svg+xml': '.svg',
};
const IMAGE_EXT = /\.(png|jpe?g|gif|webp|avif|bmp|svg)$/i;

function two(n: number): string {
  return String(n).padStart(2, '0');
}

// A name for the file in the vault. A picture pasted from the clipboard comes without a name
// of its own (or as "image.png"): it is named by when it came. Characters that a path may
// not hold or that would end the link are replaced, and so are the direction controls and
// the invisible marks, which would make the name read as another for every member.
export function attachmentName(name: string, mime: string, now: Date): string {
  let clean = withoutHiddenMarks(basename(name.replace(/\\/g, '/')), '-')
    .replace(/[\u0000-\u001f\u007f[\]|#^:]/g, '-')
    .trim()
    .replace(/^\.+/, '');
  const generic = !clean || /^image\.(png|jpe?g|gif|webp|bmp)$/i.test(clean);
  if (generic) {
    const ext = IMAGE_MIME[mime] ?? clean.match(/\.[A-Za-z0-9]+$/)?.[0] ?? '';
    const when = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())} ${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
    clean = `Pasted ${mime.startsWith('image/') ? 'image' : 'file'} ${when}${ext}`;
  }
  return clean;
}

// The path in `folder` for `name` that is not taken: "a.png", then "a 2.png", "a 3.png" …
export function freeAttachmentPath(folder: string, name: string, taken: (path: string) => boolean): string {
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const ext = dot > 0 ? name.slice(dot) : '';
  for (let n = 1; ; n++) {
    const file = n === 1 ? name : `${stem} ${n}${ext}`;
    const path = folder ? folder + '/' + file : file;
    if (!taken(path)) return path;
  }
}

// The folder a page's attachments go in: beside the page.
export function attachmentFolder(pagePath: string): string {
  return dirname(pagePath);
}

export function isImage(path: string, mime = ''): boolean {
  return IMAGE_EXT.test(path) || mime in IMAGE_MIME;
}

// What the page gets: "![[a.png]]" for a picture, "[[report.pdf]]" for another file. The
// name alone reads well and resolves while it is the only file of that name; else the path.
export function attachmentLink(path: string, others: Iterable<string>, mime = ''): string {
  const name = basename(path);
  let unique = true;
  for (const p of others) {
    if (p !== path && basename(p) === name) {
      unique = false;
      break;
    }
  }
  const target = unique ? name : path;
  return (isImage(path, mime) ? '!' : '') + `[[${target}]]`;
}

// The largest file taken into a page: the program refuses larger writes, and the page would
// hold it whole twice over (its bytes and their base64) on the way.
export const ATTACHMENT_LIMIT = 256 * 1024 * 1024;

// Files over the limit, by the size they state, before any of them is read.
export function splitBySize<T extends { size: number }>(
  files: readonly T[],
  limit = ATTACHMENT_LIMIT,
): { kept: T[]; tooLarge: T[] } {
  const kept: T[] = [];
  const tooLarge: T[] = [];
  for (const file of files) (file.size > limit ? tooLarge : kept).push(file);
  return { kept, tooLarge };
}

export function tooLargeReason(limit = ATTACHMENT_LIMIT): string {
  return `it is larger than ${Math.floor(limit / (1024 * 1024))} MiB`;
}

export function notAddedText(name: string, reason: string): string {
  return `“${name || 'The picture'}” was not added: ${reason}`;
}

// The local files a "text/uri-list" names (comments and other addresses left out).
export function localFileUris(uriList: string): string[] {
  return uriList
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => /^file:\/\/(localhost)?\//i.test(line));
}

// The question before files named by another program are stored beside the page: "Attach 2
// files beside this page: ~/Pictures/a.png, /etc/passwd?". Each is named with its folder ("~"
// for the home), so that a file from "/etc" or "~/.ssh" shows as one before it is stored and
// synced; names are shown as they read (direction controls made visible, control characters
// as marks), a long folder shortened in its middle, a long name cut, a long list to its first few.
export function attachQuestion(files: readonly { name: string; folder?: string }[]): string {
  const shown = files.slice(0, ATTACH_NAMES_SHOWN).map(({ name, folder }) => {
    const where = folder ? middleCut(readable(folder), ATTACH_FOLDER_LENGTH) : '';
    return (where ? where.replace(/\/$/, '') + '/' : '') + endCut(readable(name), ATTACH_NAME_LENGTH);
  });
  const more = files.length - shown.length;
  const list = shown.join(', ') + (more > 0 ? ` and ${more} more` : '');
  return `Attach ${files.length} ${files.length === 1 ? 'file' : 'files'} beside this page: ${list}?`;
}
const ATTACH_NAMES_SHOWN = 10;
const ATTACH_NAME_LENGTH = 60;
const ATTACH_FOLDER_LENGTH = 40;

const readable = (text: string): string => visibleName(text).replace(/[\u0000-\u001f\u007f]/g, '\ufffd');

function endCut(text: string, length: number): string {
  const chars = [...text];
  return chars.length > length ? chars.slice(0, length - 1).join('') + '…' : text;
}

// Both ends of a long folder tell where it is: its root ("/etc", "~") and the folder itself.
function middleCut(text: string, length: number): string {
  const chars = [...text];
  if (chars.length <= length) return text;
  const head = Math.ceil((length - 1) / 2);
  return chars.slice(0, head).join('') + '…' + chars.slice(chars.length - (length - 1 - head)).join('');
}

// What a paste holds, as the engine handed it.
export interface Handed {
  types: readonly string[];
  files: number; // files the engine can read for the page
  uriList: string;
}

// A paste: the engine's own files; the toolkit's clipboard (through the shell) when the engine
// handed only local files' addresses, which the page cannot read, or a list of files it kept
// from the page (a file manager's copy), or nothing it could paste; else the engine's own
// paste of text.
export function pasteRoute(p: Handed): 'files' | 'shell' | 'engine' {
  if (p.files > 0) return 'files';
  if (localFileUris(p.uriList).length) return 'shell';
  const listed = p.types.includes('text/uri-list') || p.types.includes('x-special/gnome-copied-files');
  if (listed && !p.uriList.trim()) return 'shell';
  return p.types.some((t) => t === 'text/plain' || t === 'text/html' || t === 'text/uri-list') ? 'engine' : 'shell';
}

// A drop: files from another program are the shell's (never their addresses into the page as
// text), which hands those dropped on the editor to the page and the others to the intake; the
// engine keeps such a list from the page, so a list announced but empty is one. Files the
// engine alone holds are attachments; else the engine's own drop (text moved inside the page).
export function dropRoute(p: Handed): 'files' | 'intake' | 'engine' {
  const withheld = p.types.includes('text/uri-list') && !p.uriList.trim();
  if (withheld || localFileUris(p.uriList).length || (p.types.includes('Files') && p.files === 0)) return 'intake';
  return p.files > 0 ? 'files' : 'engine';
}

// The text that names the stored files where they came, at `pos` on the line from `from` to
// `to` (reading `text`) of a page `length` long: links in a row, apart from a word or a link
// before them, or pictures on lines of their own; on a line of its own after `pos` when
// `ownLine` (after fenced code).
export function namingText(
  links: { text: string; image: boolean }[],
  pos: number,
  line: { from: number; to: number; text?: string },
  length: number,
  ownLine = false,
): string {
  const block = links.some((l) => l.image);
  let text = links.map((l) => l.text).join(block ? '\n' : ' ');
  if (ownLine) return '\n' + text + (block && pos === length ? '\n' : '');
  if (block) {
    if (pos > line.from) text = '\n' + text;
    if (pos < line.to || pos === length) text += '\n';
  } else if (pos > line.from && line.text !== undefined && /\S/.test(line.text[pos - line.from - 1] ?? '')) {
    text = ' ' + text;
  }
  return text;
}

// Where a drop let go at `pos` in `text` names its files: at the end of that line, never
// inside a word or a link; after the fenced code it lands in, where a link would change the
// code and link nothing (then on a line of its own).
export function dropPlace(text: string, pos: number): { at: number; ownLine: boolean } {
  const step = fenceStepper();
  let from = 0;
  let inFence = false;
  for (;;) {
    const end = text.indexOf('\n', from);
    const to = end < 0 ? text.length : end;
    const part = step(text.slice(from, to));
    const hit = pos <= to;
    if (hit && part === null) return { at: to, ownLine: false };
    if (hit) inFence = true;
    // The fence the drop landed in ends on this line, or with the text.
    if (inFence && (part === 'closes' || end < 0)) return { at: to, ownLine: true };
    if (end < 0) return { at: to, ownLine: false };
    from = end + 1;
  }
}

// A file's bytes for fs_write, a slice at a time: one call with them all overflows the stack.
export function toBase64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}
