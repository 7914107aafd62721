// Links between pages: wiki links ([[Page]], [[folder/Page#Heading|alias]]) and Markdown links
// to vault files ([text](folder/page.md), and link reference definitions). A page is read as
// CommonMark reads it, as the rename's link rewriter does: code (in block quotes and list
// items too), code spans (over lines too), HTML, links' titles and escaped brackets hold no
// links; a destination's character references read as the characters they name.

import { decodeHTMLStrict } from 'entities/decode';

export interface PageLink {
  kind: 'wiki' | 'markdown';
  target: string; // as written, without #heading and |alias
  line: number; // counted from 1
}

export function extractLinks(text: string): PageLink[] {
  return linksOf(readPage(text));
}

// A page's body as tags see it: each line that holds text, with code spans, HTML and escaped
// characters overwritten by spaces; code, HTML blocks and the front matter left out.
export function readableText(text: string): string {
  return readableOf(readPage(text));
}

// Both from one reading of the page, for a caller that wants both of many pages (the graph).
export function linksAndReadableText(text: string): { links: PageLink[]; readable: string } {
  const page = readPage(text);
  return { links: linksOf(page), readable: readableOf(page) };
}

type ReadPage = { lines: string[]; first: number; body: Body };

function linksOf({ lines, first, body }: ReadPage): PageLink[] {
  const out: PageLink[] = [];
  // A front matter value may hold a wiki link; Markdown links are not looked for there.
  for (let i = 1; i < first - 1; i++) wikiLinks(lines[i]!, i + 1, out);
  let d = 0;
  for (let i = 0; i < body.lines.length; i++) {
    if (!readable(body.lines[i]!)) continue;
    wikiLinks(body.masked[i] ?? lines[first + i]!, first + i + 1, out);
    for (; d < body.destinations.length && body.destinations[d]!.line === i; d++) {
      const target = markdownTarget(lines[first + i]!, body.destinations[d]!);
      if (target) out.push({ kind: 'markdown', target, line: first + i + 1 });
    }
  }
  return out;
}

function readableOf({ lines, first, body }: ReadPage): string {
  return body.lines.map((s, i) => (readable(s) ? (body.masked[i] ?? lines[first + i]!) : '')).join('\n');
}

function readPage(text: string): ReadPage {
  const lines = text.split('\n').map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
  const close = frontMatterClose(lines);
  const first = close === null ? 0 : close + 1;
  return { lines, first, body: readBody(lines.slice(first)) };
}

function frontMatterClose(lines: string[]): number | null {
  const delimiter = (line: string) => line.startsWith('---') && line.trimEnd() === '---';
  if (!lines.length || !delimiter(lines[0]!)) return null;
  for (let j = 1; j < lines.length; j++) if (delimiter(lines[j]!)) return j;
  return null;
}

// "[[", the next "]]", the last "[[" between them; the target ends at "|" (a "\" before it
// is the pipe's escape in a table), then at "#".
function wikiLinks(line: string, number: number, out: PageLink[]): void {
  let from = 0;
  for (;;) {
    let open = line.indexOf('[[', from);
    if (open < 0) return;
    // In "[[[Page]]" the link is the last two brackets' ("![[[Page]]](x.png)" is an image).
    while (line[open + 2] === '[') open++;
    const close = line.indexOf(']]', open + 2);
    if (close < 0) return;
    let inner = line.slice(open + 2, close);
    const nested = inner.lastIndexOf('[[');
    if (nested >= 0) inner = inner.slice(nested + 2);
    from = close + 2;
    let target = inner;
    const pipe = target.indexOf('|');
    if (pipe >= 0) target = target.slice(0, target.endsWith('\\', pipe) ? pipe - 1 : pipe);
    const hash = target.indexOf('#');
    if (hash >= 0) target = target.slice(0, hash);
    target = target.trim();
    if (target) out.push({ kind: 'wiki', target, line: number });
  }
}

function markdownTarget(line: string, d: Destination): string | null {
  let target = readDestination(line.slice(d.start, d.end));
  if (!target || /^[a-z][a-z0-9+.-]*:/i.test(target)) return null; // URLs and anchors
  if (!d.angle) {
    try {
      target = decodeURIComponent(target);
    } catch {
      // a stray "%" stays as written
    }
  }
  return target || null;
}

// ---- A page's blocks, as CommonMark reads them ----

type Kind = 'blank' | 'code' | 'html' | 'heading' | 'underline' | 'text';

interface Scanned {
  kind: Kind;
  joined: boolean; // continues the paragraph of the line above
  content: number; // where the line's text starts, after markers and indentation
}

interface Destination {
  line: number; // 0-based body line
  start: number;
  end: number;
  angle: boolean;
}

interface Body {
  lines: Scanned[];
  masked: (string | undefined)[];
  destinations: Destination[];
}

const readable = (s: Scanned) => s.kind === 'heading' || s.kind === 'text';
const spaceOrTab = (c: string | undefined) => c === ' ' || c === '\t';
const onlySpaces = (t: string) => /^[ \t]*$/.test(t);
// A line of only white space is blank; the scanner's markers are ASCII.
const whiteOnly = (t: string) => t.trim() === '' && !t.includes('\uFEFF');
const BOM = '\uFEFF';

// A place in a line by index and by column (tabs stop every four columns); a tab can be partly
// taken by a container's indentation, `tabUsed` columns of it so far.
class Cursor {
  constructor(
    readonly line: string,
    public pos = 0,
    public col = 0,
    public tabUsed = 0,
  ) {}

  copy(): Cursor {
    return new Cursor(this.line, this.pos, this.col, this.tabUsed);
  }

  // The columns of spaces and tabs ahead; `first` gets the index of the first other character.
  indent(): { columns: number; first: number } {
    let c = this.col;
    let i = this.pos;
    if (this.tabUsed > 0 && i < this.line.length) {
      c = nextStop(this.col - this.tabUsed);
      i++;
    }
    for (; i < this.line.length; i++) {
      const ch = this.line[i];
      if (ch === ' ') c++;
      else if (ch === '\t') c = nextStop(c);
      else break;
    }
    return { columns: c - this.col, first: i };
  }

  takeColumns(n: number): void {
    while (n > 0 && this.pos < this.line.length) {
      const ch = this.line[this.pos];
      if (ch === '\t') {
        const width = nextStop(this.col - this.tabUsed) - this.col;
        if (width <= n) {
          this.col += width;
          n -= width;
          this.pos++;
          this.tabUsed = 0;
        } else {
          this.col += n;
          this.tabUsed += n;
          n = 0;
        }
      } else if (ch === ' ') {
        this.pos++;
        this.col++;
        n--;
      } else return;
    }
  }

  takeTo(first: number): void {
    this.col += this.indent().columns;
    this.pos = first;
    this.tabUsed = 0;
  }

  takeQuoteMarker(first: number): void {
    this.takeTo(first);
    this.pos++;
    this.col++;
    if (this.line[this.pos] === ' ') {
      this.pos++;
      this.col++;
    } else if (this.line[this.pos] === '\t') this.takeColumns(1);
  }
}

const nextStop = (col: number) => col + 4 - (col % 4);

function runLength(text: string, at: number, c: string): number {
  let end = at;
  while (text[end] === c) end++;
  return end - at;
}

interface Fence {
  c: string;
  length: number;
}

function opensFence(rest: string): Fence | null {
  const c = rest[0];
  if (c !== '`' && c !== '~') return null;
  const length = runLength(rest, 0, c);
  if (length < 3 || (c === '`' && rest.indexOf('`', length) >= 0)) return null;
  return { c, length };
}

function closesFence(rest: string, fence: Fence): boolean {
  const run = runLength(rest, 0, fence.c);
  return run > 0 && run >= fence.length && rest.slice(run).trim() === '';
}

const atxHeading = (rest: string) => /^#{1,6}(?:[ \t]|$)/.test(rest);
const underline = (rest: string) => /^(?:=+|-+)[ \t]*$/.test(rest);
const thematicBreak = (rest: string) => /^(?:(?:-[ \t]*){3,}|(?:\*[ \t]*){3,}|(?:_[ \t]*){3,})$/.test(rest);

interface ListMarker {
  width: number;
  ordered: boolean;
  startsAtOne: boolean;
}

function listMarker(rest: string): ListMarker | null {
  const m = /^(?:[-*+]|(\d{1,9})[.)])(?=[ \t]|$)/.exec(rest);
  if (!m) return null;
  return { width: m[0].length, ordered: m[1] !== undefined, startsAtOne: m[1] !== undefined && Number(m[1]) === 1 };
}

interface Container {
  quote: boolean;
  indent: number; // a list item's content column, from where its parent's content starts
  hasContent: boolean;
}

type Leaf = 'none' | 'paragraph' | 'fence' | 'indented' | 'html';

function scanLines(lines: string[]): Scanned[] {
  const out: Scanned[] = lines.map(() => ({ kind: 'text', joined: false, content: 0 }));
  const open: Container[] = [];
  let leaf: Leaf = 'none';
  let fence: Fence = { c: '`', length: 0 };
  let htmlKind = 0;
  const closeUnmatched = (matched: number) => {
    if (matched < open.length) {
      open.length = matched;
      leaf = 'none';
    }
  };
  const markContent = () => {
    for (const box of open) box.hasContent = true;
  };

  lines.forEach((line, i) => {
    const scanned = out[i]!;
    const cur = new Cursor(line, i === 0 && line.startsWith(BOM) ? 1 : 0);
    let matched = 0;
    for (; matched < open.length; matched++) {
      const box = open[matched]!;
      const { columns, first } = cur.indent();
      const blank = first === line.length;
      if (box.quote) {
        if (columns > 3 || blank || line[first] !== '>') break;
        cur.takeQuoteMarker(first);
      } else if (columns >= box.indent) cur.takeColumns(box.indent);
      else if (blank && box.hasContent) cur.takeTo(first);
      else break;
    }
    const allMatched = matched === open.length;

    if (allMatched && leaf === 'fence') {
      scanned.kind = 'code';
      const { columns, first } = cur.indent();
      if (columns <= 3 && closesFence(line.slice(first), fence)) leaf = 'none';
      markContent();
      return;
    }
    if (allMatched && leaf === 'html') {
      const { first } = cur.indent();
      if (htmlKind >= 6 && first === line.length) {
        scanned.kind = 'blank';
        leaf = 'none';
        return;
      }
      scanned.kind = 'html';
      if (htmlBlockEnds(htmlKind, line.slice(cur.pos))) leaf = 'none';
      markContent();
      return;
    }

    let maybeLazy = leaf === 'paragraph';
    let inParagraph = allMatched && leaf === 'paragraph';
    let opened = false;
    let columns = 0;
    let first = 0;
    for (;;) {
      ({ columns, first } = cur.indent());
      const blank = first === line.length;
      const rest = line.slice(first);
      if (columns >= 4) {
        if (!maybeLazy && !blank) {
          closeUnmatched(matched);
          leaf = 'indented';
          scanned.kind = 'code';
          markContent();
          return;
        }
        break;
      }
      if (blank) break;
      if (rest[0] === '>') {
        closeUnmatched(matched);
        leaf = 'none';
        open.push({ quote: true, indent: 0, hasContent: false });
        matched = open.length;
        inParagraph = false;
        maybeLazy = false;
        cur.takeQuoteMarker(first);
        opened = true;
        continue;
      }
      if (atxHeading(rest)) {
        closeUnmatched(matched);
        leaf = 'none';
        scanned.content = first;
        scanned.kind = open.length ? 'text' : 'heading';
        markContent();
        return;
      }
      const opening = opensFence(rest);
      if (opening) {
        closeUnmatched(matched);
        leaf = 'fence';
        fence = opening;
        scanned.kind = 'code';
        markContent();
        return;
      }
      // Kind 7 cannot interrupt a paragraph, not even lazily.
      const kind = htmlBlockStart(rest, maybeLazy);
      if (kind) {
        closeUnmatched(matched);
        scanned.kind = 'html';
        htmlKind = kind;
        leaf = htmlBlockEnds(kind, rest) ? 'none' : 'html';
        markContent();
        return;
      }
      if (inParagraph && underline(rest)) {
        scanned.kind = 'underline';
        leaf = 'none';
        return;
      }
      if (thematicBreak(rest)) {
        closeUnmatched(matched);
        leaf = 'none';
        scanned.kind = 'underline';
        return;
      }
      const marker = listMarker(rest);
      if (marker) {
        const empty = onlySpaces(rest.slice(marker.width));
        if (inParagraph && (empty || (marker.ordered && !marker.startsAtOne))) break;
        closeUnmatched(matched);
        leaf = 'none';
        const probe = cur.copy();
        probe.takeTo(first);
        probe.pos += marker.width;
        probe.col += marker.width;
        let spaces = probe.indent().columns;
        if (empty || spaces > 4) spaces = 1;
        const indent = columns + marker.width + spaces;
        probe.takeColumns(spaces);
        Object.assign(cur, probe);
        if (open.length) open[open.length - 1]!.hasContent = true;
        open.push({ quote: false, indent, hasContent: false });
        matched = open.length;
        inParagraph = false;
        maybeLazy = false;
        opened = true;
        continue;
      }
      break;
    }

    ({ first } = cur.indent());
    if (first === line.length || whiteOnly(line.slice(first))) {
      // A line holding only a container's marker is no blank line, yet holds no text.
      scanned.kind = whiteOnly(line) ? 'blank' : 'text';
      scanned.content = line.length;
      closeUnmatched(matched);
      if (leaf !== 'indented') leaf = 'none';
      return;
    }
    scanned.kind = 'text';
    scanned.content = first;
    if (!opened && maybeLazy) {
      // A paragraph's continuation, lazily without some of its containers' markers.
      scanned.joined = true;
      markContent();
      return;
    }
    closeUnmatched(matched);
    leaf = 'paragraph';
    markContent();
  });
  return out;
}

// ---- Raw HTML ----

const BLOCK_NAMES = new Set(
  (
    'address article aside base basefont blockquote body caption center col colgroup dd details dialog dir div dl ' +
    'dt fieldset figcaption figure footer form frame frameset h1 h2 h3 h4 h5 h6 head header hr html iframe legend ' +
    'li link main menu menuitem nav noframes ol optgroup option p param section source summary table tbody td ' +
    'tfoot th thead title tr track ul'
  ).split(' '),
);
const ATTRIBUTE =
  String.raw`(?:\s+[A-Za-z_:][A-Za-z0-9_.:-]*(?:\s*=\s*(?:[^\s"'=<>` + '`' + String.raw`]+|'[^']*'|"[^"]*"))?)`;
// Sticky: each is tried at one place of a paragraph's text.
const OPEN_TAG = new RegExp(String.raw`<[A-Za-z][A-Za-z0-9-]*${ATTRIBUTE}*\s*/?>`, 'y');
const CLOSING_TAG = /<\/[A-Za-z][A-Za-z0-9-]*\s*>/y;
const AUTOLINK = /<[A-Za-z][A-Za-z0-9+.-]{1,31}:[^\x00-\x20<>]*>/y;
const EMAIL =
  /<[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*>/y;

function matchAt(pattern: RegExp, text: string, at: number): number {
  pattern.lastIndex = at;
  return pattern.test(text) ? pattern.lastIndex : 0;
}

// The end of the inline HTML or autolink starting with the "<" at `at`, or 0.
function inlineHtmlEnd(text: string, at: number): number {
  const after = (from: number, end: string) => {
    const i = text.indexOf(end, at + from);
    return i < 0 ? 0 : i + end.length;
  };
  const c = text[at + 1];
  if (c === undefined) return 0;
  if (/[A-Za-z]/.test(c)) {
    return matchAt(OPEN_TAG, text, at) || matchAt(AUTOLINK, text, at) || matchAt(EMAIL, text, at);
  }
  if (c === '/') return matchAt(CLOSING_TAG, text, at);
  if (c === '?') return after(2, '?>');
  if (c === '!') {
    if (text.startsWith('<!--', at)) {
      if (text.startsWith('<!-->', at) || text.startsWith('<!--->', at)) return 0;
      const dashes = text.indexOf('--', at + 4);
      return dashes >= 0 && text[dashes + 2] === '>' ? dashes + 3 : 0;
    }
    if (text.startsWith('<![CDATA[', at)) return after(9, ']]>');
    if (/[A-Za-z]/.test(text[at + 2] ?? '')) return after(3, '>');
    return 0;
  }
  return matchAt(EMAIL, text, at);
}

function htmlBlockStart(text: string, afterParagraph: boolean): number {
  if (text[0] !== '<') return 0;
  if (/^<(?:script|pre|style|textarea)(?:[ \t>]|$)/i.test(text)) return 1;
  if (text.startsWith('<!--')) return 2;
  if (text.startsWith('<?')) return 3;
  if (/^<![A-Za-z]/.test(text)) return 4;
  if (text.startsWith('<![CDATA[')) return 5;
  const name = /^<\/?([A-Za-z][A-Za-z0-9-]*)/.exec(text);
  if (name && BLOCK_NAMES.has(name[1]!.toLowerCase()) && /^(?:[ \t>]|\/>|$)/.test(text.slice(name[0].length))) {
    return 6;
  }
  if (afterParagraph || !name) return 0;
  const closing = text[1] === '/';
  if (!closing && /^(?:script|style|pre|textarea)$/i.test(name[1]!)) return 0;
  const end = matchAt(closing ? CLOSING_TAG : OPEN_TAG, text, 0);
  return end && onlySpaces(text.slice(end)) ? 7 : 0;
}

function htmlBlockEnds(kind: number, line: string): boolean {
  switch (kind) {
    case 1:
      return /<\/(?:script|pre|style|textarea)>/i.test(line);
    case 2:
      return line.includes('-->');
    case 3:
      return line.includes('?>');
    case 4:
      return line.includes('>');
    case 5:
      return line.includes(']]>');
    default:
      return false;
  }
}

// ---- Inlines: over each paragraph or heading as one text, its lines joined by "\n" ----

const PUNCTUATION = /[!-/:-@[-`{-~]/;
const isPunctuation = (c: string | undefined) => c !== undefined && PUNCTUATION.test(c);

// Backslash escapes and character references, read in one pass as CommonMark reads a
// destination ("\\&amp;" stays "&amp;"), up to the first "#" read: the fragment.
const DESTINATION_PIECE =
  /\\([!-/:-@[-`{-~])|&(?:#([0-9]{1,7})|#[xX]([0-9a-fA-F]{1,6})|([A-Za-z][A-Za-z0-9]{0,31}));|#/g;

function readDestination(written: string): string {
  let out = '';
  let last = 0;
  for (const m of written.matchAll(DESTINATION_PIECE)) {
    out += written.slice(last, m.index);
    last = m.index + m[0].length;
    const [all, escaped, decimal, hex, name] = m;
    let piece: string;
    if (escaped !== undefined) piece = escaped;
    else if (decimal !== undefined || hex !== undefined)
      piece = codePoint(parseInt(decimal ?? hex!, decimal ? 10 : 16));
    else if (name !== undefined) piece = decodeHTMLStrict(all);
    else piece = all;
    if (piece === '#') return out;
    out += piece;
  }
  return out + written.slice(last);
}

// A reference to nothing, to half a surrogate pair or past Unicode reads as U+FFFD.
const codePoint = (n: number) =>
  String.fromCodePoint(n === 0 || (n >= 0xd800 && n <= 0xdfff) || n > 0x10ffff ? 0xfffd : n);

// Spaces and tabs with at most one line end among them.
function skipLineSpace(text: string, i: number): number {
  while (spaceOrTab(text[i])) i++;
  if (text[i] === '\n') {
    i++;
    while (spaceOrTab(text[i])) i++;
  }
  return i;
}

interface Found {
  start: number;
  end: number;
  next: number;
  angle: boolean;
}

function linkDestination(text: string, i: number): Found | null {
  if (text[i] === '<') {
    for (let j = i + 1; j < text.length; j++) {
      const c = text[j];
      if (c === '\\' && isPunctuation(text[j + 1])) j++;
      else if (c === '\n' || c === '<') return null;
      else if (c === '>') return { start: i + 1, end: j, next: j + 1, angle: true };
    }
    return null;
  }
  let depth = 0;
  let j = i;
  while (j < text.length) {
    const c = text[j]!;
    if (c === '\\' && isPunctuation(text[j + 1])) j += 2;
    else if (c === '(') {
      if (++depth > 32) return null;
      j++;
    } else if (c === ')') {
      if (depth === 0) break;
      depth--;
      j++;
    } else if (c.charCodeAt(0) <= 0x20) break;
    else j++;
  }
  return depth === 0 ? { start: i, end: j, next: j, angle: false } : null;
}

function linkTitleEnd(text: string, i: number): number {
  const open = text[i];
  if (open !== '"' && open !== "'" && open !== '(') return 0;
  const close = open === '(' ? ')' : open;
  for (let j = i + 1; j < text.length; j++) {
    const c = text[j];
    if (c === '\\' && isPunctuation(text[j + 1])) j++;
    else if (c === close) return j + 1;
    else if (open === '(' && c === '(') return 0;
  }
  return 0;
}

interface LinkTail {
  destination: Found;
  title: [number, number]; // its quotes or parentheses included; empty when none
  end: number; // after the link's ")"
}

// After "](", the rest of an inline link: its destination, its title and where it ends.
function inlineLinkTail(text: string, open: number): LinkTail | null {
  let i = skipLineSpace(text, open + 1);
  if (text[i] === ')') return { destination: { start: i, end: i, next: i, angle: false }, title: [i, i], end: i + 1 };
  const destination = linkDestination(text, i);
  if (!destination) return null;
  i = destination.next;
  let title: [number, number] = [i, i];
  const spaced = skipLineSpace(text, i);
  if (spaced > i) {
    const titleEnd = linkTitleEnd(text, spaced);
    if (titleEnd) title = [spaced, titleEnd];
    i = titleEnd ? skipLineSpace(text, titleEnd) : spaced;
  }
  return text[i] === ')' ? { destination, title, end: i + 1 } : null;
}

// A link reference definition starting at `i`: its destination and the start of the line after it.
function referenceDefinition(text: string, i: number): [Found, number] | null {
  for (let spaces = 0; spaces < 3 && text[i] === ' '; spaces++) i++;
  if (text[i] !== '[') return null;
  let j = i + 1;
  let visible = false;
  for (; j < text.length && text[j] !== ']'; j++) {
    const c = text[j]!;
    if (c === '[') return null;
    if (c === '\\' && isPunctuation(text[j + 1])) j++;
    if (c !== ' ' && c !== '\t' && c !== '\n') visible = true;
  }
  if (j >= text.length || !visible || j - i > 1000 || text[j + 1] !== ':') return null;
  const destination = linkDestination(text, skipLineSpace(text, j + 2));
  if (!destination || (!destination.angle && destination.start === destination.end)) return null;
  const endsLine = (k: number): number | null => {
    while (spaceOrTab(text[k])) k++;
    return k === text.length || text[k] === '\n' ? Math.min(k + 1, text.length) : null;
  };
  const spaced = skipLineSpace(text, destination.next);
  if (spaced > destination.next) {
    const title = linkTitleEnd(text, spaced);
    const end = title ? endsLine(title) : null;
    if (end !== null) return [destination, end];
  }
  const end = endsLine(destination.next);
  return end === null ? null : [destination, end];
}

// What links and tags see of one paragraph or heading: code spans, raw HTML, autolinks,
// escaped brackets and definitions overwritten by spaces (null when nothing is), and the
// link destinations.
function readInlines(text: string, found: Found[]): string | null {
  const mask: { units: string[] | null } = { units: null };
  const hide = (start: number, end: number) => {
    const units = (mask.units ??= text.split(''));
    for (let k = start; k < end; k++) if (units[k] !== '\n') units[k] = ' ';
  };
  let i = 0;
  for (let d = referenceDefinition(text, i); d; d = referenceDefinition(text, i)) {
    found.push(d[0]);
    hide(i, d[1]);
    i = d[1];
  }
  const brackets: boolean[] = []; // whether each open bracket is an image's
  let inactiveBelow = 0; // the brackets below open no link, but for images
  const unclosed = new Set<number>();
  while (i < text.length) {
    const c = text[i];
    if (c === '\\') {
      if (isPunctuation(text[i + 1])) {
        // Only what would open a link, a tag, code or HTML is hidden: "\|" stays the pipe a
        // wiki link in a table is written with.
        if ('[]!#`<'.includes(text[i + 1]!)) hide(i, i + 2);
        i += 2;
      } else i++;
    } else if (c === '`') {
      const openEnd = i + runLength(text, i, '`');
      const length = openEnd - i;
      let closed = -1;
      if (!unclosed.has(length)) {
        for (let j = text.indexOf('`', openEnd); j >= 0; j = text.indexOf('`', j)) {
          const end = j + runLength(text, j, '`');
          if (end - j === length) {
            closed = end;
            break;
          }
          j = end;
        }
      }
      if (closed < 0) {
        // A length that found no closing run once finds none further on either.
        unclosed.add(length);
        i = openEnd;
      } else {
        hide(i, closed);
        i = closed;
      }
    } else if (c === '<') {
      const end = inlineHtmlEnd(text, i);
      if (end) hide(i, end);
      i = end || i + 1;
    } else if (c === '[') {
      brackets.push(text[i - 1] === '!');
      i++;
    } else if (c === ']') {
      const image = brackets.pop();
      const active = image === true || (image === false && brackets.length >= inactiveBelow);
      inactiveBelow = Math.min(inactiveBelow, brackets.length);
      const tail = active && text[i + 1] === '(' ? inlineLinkTail(text, i + 1) : null;
      if (!tail) {
        i++;
        continue;
      }
      found.push(tail.destination);
      // A title is no text: what looks like a link or a tag in it is none.
      if (tail.title[1] > tail.title[0]) hide(...tail.title);
      // A link holds no other link: the brackets before it open none (an image's still do).
      if (!image) inactiveBelow = brackets.length;
      i = tail.end;
    } else i++;
  }
  return mask.units ? mask.units.join('') : null;
}

function readBody(lines: string[]): Body {
  const scanned = scanLines(lines);
  const body: Body = { lines: scanned, masked: new Array(lines.length), destinations: [] };
  for (let first = 0; first < lines.length;) {
    if (!readable(scanned[first]!)) {
      first++;
      continue;
    }
    let last = first + 1;
    while (last < lines.length && readable(scanned[last]!) && scanned[last]!.joined) last++;
    const starts: number[] = [];
    let text = '';
    for (let k = first; k < last; k++) {
      if (k > first) text += '\n';
      starts.push(text.length);
      text += lines[k]!.slice(scanned[k]!.content);
    }
    const found: Found[] = [];
    const masked = readInlines(text, found);
    for (const f of found) {
      let k = starts.length - 1;
      while (starts[k]! > f.start) k--;
      const shift = scanned[first + k]!.content - starts[k]!;
      body.destinations.push({ line: first + k, start: f.start + shift, end: f.end + shift, angle: f.angle });
    }
    if (masked !== null) {
      starts.forEach((start, k) => {
        const line = lines[first + k]!;
        const content = Math.min(scanned[first + k]!.content, line.length);
        const part = masked.slice(start, start + line.length - content);
        if (part !== line.slice(content)) body.masked[first + k] = line.slice(0, content) + part;
      });
    }
    first = last;
  }
  return body;
}

export function dirname(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '' : path.slice(0, slash);
}

export function basename(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

export function stem(path: string): string {
  const name = basename(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

export function isPage(path: string): boolean {
  return /\.md$/i.test(path);
}

// "a/./b/../c" → "a/c"; null when it climbs out of the vault.
export function normalizePath(path: string): string | null {
  const parts: string[] = [];
  for (const seg of path.split('/')) {
    if (seg === '' || seg === '.') continue;
    if (seg === '..') {
      if (parts.length === 0) return null;
      parts.pop();
    } else parts.push(seg);
  }
  return parts.join('/');
}

export function isHidden(path: string): boolean {
  return path.split('/').some((seg) => seg.startsWith('.'));
}

function withoutMd(text: string): string {
  return text.endsWith('.md') ? text.slice(0, -3) : text;
}

// Resolves link targets to vault paths as the rename rewrite reads them, so that the
// backlinks shown are the links a rename will rewrite. A wiki target names the exact page or
// path, else a page by name (exact case first, then any case), else for a target with "/"
// the one path ending in it; several candidates give none unless one lies in a "Wiki"
// folder. A Markdown destination is taken from the root with a leading "/", else relative
// to the linking page when that file exists, else from the root.
export class LinkResolver {
  private paths = new Set<string>();
  private byStem = new Map<string, string[]>();
  private byLower = new Map<string, string[]>();

  constructor(paths: Iterable<string> = []) {
    for (const p of paths) this.add(p);
  }

  add(path: string): void {
    if (isHidden(path) || this.paths.has(path)) return;
    this.paths.add(path);
    const s = withoutMd(basename(path));
    push(this.byStem, s, path);
    push(this.byLower, s.toLowerCase(), path);
  }

  remove(path: string): void {
    if (!this.paths.delete(path)) return;
    const s = withoutMd(basename(path));
    drop(this.byStem, s, path);
    drop(this.byLower, s.toLowerCase(), path);
  }

  has(path: string): boolean {
    return this.paths.has(path);
  }

  resolve(link: PageLink, from: string): string | null {
    return link.kind === 'markdown' ? this.resolveMarkdown(link.target, from) : this.resolveWiki(link.target);
  }

  // Paths are stored in NFC; a name typed or pasted may come decomposed.
  resolveWiki(target: string): string | null {
    const trimmed = target.trim().normalize('NFC');
    if (!trimmed) return null;
    const page = withoutMd(trimmed) + '.md';
    if (this.paths.has(page)) return page;
    if (this.paths.has(trimmed)) return trimmed;
    if (!trimmed.includes('/')) {
      const s = withoutMd(trimmed);
      const exact = this.byStem.get(s);
      if (exact) return chooseWikiPage(exact);
      const lower = this.byLower.get(s.toLowerCase());
      return lower ? chooseWikiPage(lower) : null;
    }
    // Only a file of that name can end in the path: its list, not every file of the vault.
    let found: string | null = null;
    for (const p of this.byStem.get(withoutMd(basename(trimmed))) ?? []) {
      if (p.endsWith('/' + page) || p.endsWith('/' + trimmed)) {
        if (found !== null) return null;
        found = p;
      }
    }
    return found;
  }

  resolveMarkdown(written: string, from: string): string | null {
    const target = written.normalize('NFC');
    if (target.startsWith('/')) return this.existing(normalizePath(target));
    const relative = normalizePath(dirname(from) + '/' + target);
    if (relative !== null && this.paths.has(relative)) return relative;
    return this.existing(normalizePath(target));
  }

  private existing(path: string | null): string | null {
    return path !== null && this.paths.has(path) ? path : null;
  }
}

function push(map: Map<string, string[]>, key: string, path: string): void {
  const list = map.get(key);
  if (list) list.push(path);
  else map.set(key, [path]);
}

function drop(map: Map<string, string[]>, key: string, path: string): void {
  const rest = (map.get(key) ?? []).filter((p) => p !== path);
  if (rest.length) map.set(key, rest);
  else map.delete(key);
}

function chooseWikiPage(paths: string[]): string | null {
  if (paths.length === 1) return paths[0]!;
  const wiki = paths.filter((p) => p.startsWith('Wiki/') || p.includes('/Wiki/'));
  return wiki.length === 1 ? wiki[0]! : null;
}
