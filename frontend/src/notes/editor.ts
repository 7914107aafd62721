// The page editor: CodeMirror with Markdown, live styling, wiki-link completion, task boxes
// that tick in place and images shown under the line that names them.
import {
  EditorSelection,
  EditorState,
  StateEffect,
  StateField,
  type Extension,
  type Range,
  type Text,
} from '@codemirror/state';
import {
  Decoration,
  EditorView,
  ViewPlugin,
  WidgetType,
  keymap,
  hoverTooltip,
  drawSelection,
  highlightActiveLine,
  showPanel,
  type DecorationSet,
  type Panel,
  type ViewUpdate,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, indentLess, indentMore } from '@codemirror/commands';
import { markdown, markdownLanguage } from '@codemirror/lang-markdown';
import { HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import {
  autocompletion,
  completionKeymap,
  type CompletionContext,
  type CompletionResult,
} from '@codemirror/autocomplete';
import { searchKeymap } from '@codemirror/search';
import { tags as t } from '@lezer/highlight';
import { hasDirectionControls, hiddenMarks } from '../names';
import { textMarks } from './marks';
import { openWikiLink, type Completion } from './completion';
import { taskAt } from './tasks';
import { pasteDropHandlers } from './paste_drop';

export interface EditorHooks {
  // The page's text, read only when asked: joining a large page on every key costs a frame.
  onChange(text: () => string): void;
  completions(query: string): Completion[];
  onToggleTask(line: number): void;
  loadImage(target: string): Promise<string | null>; // a data: URL
  onFollowLink(target: string, kind: 'wiki' | 'markdown'): void;
  // Files pasted or dropped at a document offset.
  onFiles?(files: File[], at: number, dropped: boolean): void;
  // Back (-1) or forward (1) in the tab's pages.
  onHistory?(step: -1 | 1): void;
  // The cursor moved or the view scrolled: the place is worth keeping.
  onPlace?(): void;
  readOnly?: boolean;
}

const readOnlyTheme = EditorView.theme({
  '.cm-panels': { color: 'var(--fg-muted)', backgroundColor: 'var(--bg-soft)' },
  '.cm-panels.cm-panels-top': { borderBottom: '1px solid var(--border)' },
  '.cm-read-only-note': { padding: '6px 28px', fontFamily: 'var(--font-body)', fontSize: '0.85rem' },
});

function readOnlyNote(): Panel {
  const dom = document.createElement('div');
  dom.className = 'cm-read-only-note';
  dom.textContent = 'Read only: you can only view this vault, so this page takes no changes here.';
  return { dom, top: true };
}

// Where a person was in a page: the selection and the document offset at the view's top.
export interface EditorPlace {
  anchor: number;
  head: number;
  top: number;
}

export interface PageEditor {
  view: EditorView;
  setText(text: string): void;
  text(): string;
  focus(): void;
  gotoLine(line: number): void;
  place(): EditorPlace;
  restorePlace(p: EditorPlace): void;
  // Embeds are drawn again: a file they name may exist now.
  refreshImages(): void;
  // Marks these lines (1-based) as brought in by a merge; none clears the marks. The marks
  // move with the text as it is edited.
  markMerged(lines: number[]): void;
  insertAt(at: number, text: string): void;
  destroy(): void;
}

const style = HighlightStyle.define([
  { tag: t.heading1, fontSize: '1.6em', fontWeight: '700' },
  { tag: t.heading2, fontSize: '1.35em', fontWeight: '700' },
  { tag: t.heading3, fontSize: '1.15em', fontWeight: '650' },
  { tag: [t.heading4, t.heading5, t.heading6], fontWeight: '650' },
  { tag: t.strong, fontWeight: '700' },
  { tag: t.emphasis, fontStyle: 'italic' },
  { tag: t.strikethrough, textDecoration: 'line-through' },
  { tag: [t.link, t.url], class: 'cm-md-link' },
  { tag: t.monospace, class: 'cm-md-code' },
  { tag: t.quote, class: 'cm-md-quote' },
  { tag: [t.processingInstruction, t.meta, t.contentSeparator], class: 'cm-md-mark' },
]);

// The editor and its pop-ups in the window's own colours and type, light or dark: the
// editor's defaults are a light theme of their own, with a monospace completion list.
const appTheme = EditorView.theme({
  '&': { color: 'var(--fg)', backgroundColor: 'var(--bg)' },
  '.cm-content': { caretColor: 'var(--fg)' },
  '.cm-cursor, .cm-dropCursor': { borderLeftColor: 'var(--fg)' },
  '.cm-activeLine': { backgroundColor: 'var(--bg-soft)' },
  '.cm-selectionBackground, .cm-content ::selection': {
    backgroundColor: 'color-mix(in srgb, var(--accent) 22%, transparent)',
  },
  '&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground': {
    backgroundColor: 'color-mix(in srgb, var(--accent) 32%, transparent)',
  },
  '.cm-tooltip': {
    color: 'var(--fg)',
    backgroundColor: 'var(--bg)',
    border: '1px solid var(--border)',
    borderRadius: 'var(--radius)',
    boxShadow: 'var(--shadow)',
    fontFamily: 'var(--font-body)',
  },
  '.cm-tooltip.cm-tooltip-autocomplete': { padding: '4px', overflow: 'hidden' },
  '.cm-tooltip.cm-tooltip-autocomplete > ul': {
    fontFamily: 'var(--font-body)',
    fontSize: '0.9rem',
    minWidth: '200px',
    maxHeight: '16em',
  },
  '.cm-tooltip.cm-tooltip-autocomplete > ul > li': { padding: '5px 10px', lineHeight: '1.4', borderRadius: '6px' },
  '.cm-tooltip-autocomplete ul li[aria-selected]': { backgroundColor: 'var(--accent-soft)', color: 'var(--fg)' },
  '.cm-tooltip-autocomplete-disabled ul li[aria-selected]': { backgroundColor: 'var(--bg-strong)' },
  '.cm-completionIcon': { display: 'none' },
  '.cm-completionLabel': { fontWeight: '500' },
  '.cm-completionMatchedText': { textDecoration: 'none', color: 'var(--accent)', fontWeight: '600' },
  '.cm-completionDetail': { marginLeft: '12px', fontStyle: 'normal', fontSize: '0.85em', color: 'var(--fg-muted)' },
  '.cm-tooltip.cm-completionInfo': { padding: '6px 10px' },
});

// Tab indents where indenting means something in Markdown (a list item, several lines chosen)
// and Shift+Tab takes an indented line back; elsewhere both move the focus on, so the keys
// can leave the page as they leave any other field. Escape, then Tab, always leaves.
const LIST_ITEM = /^\s*([-*+]|\d{1,9}[.)])(\s|$)/;
function severalLines(state: EditorState): boolean {
  const { from, to } = state.selection.main;
  return state.doc.lineAt(from).number !== state.doc.lineAt(to).number;
}
export const tabKey = {
  key: 'Tab',
  run: (v: EditorView) =>
    severalLines(v.state) || LIST_ITEM.test(v.state.doc.lineAt(v.state.selection.main.head).text)
      ? indentMore(v)
      : false,
  shift: (v: EditorView) =>
    severalLines(v.state) || /^\s/.test(v.state.doc.lineAt(v.state.selection.main.head).text) ? indentLess(v) : false,
};

// A drop on a widget (a picture, a task's box, a mark) lands as a drop on its line does: the
// editor takes it, and no drag over the page goes on to the window (which would capture it).
const letDrops = (e: Event): boolean => e.type !== 'drop' && e.type !== 'dragover';

class TaskBox extends WidgetType {
  constructor(
    readonly done: boolean,
    readonly line: number,
    readonly toggle: (line: number) => void,
  ) {
    super();
  }
  eq(other: TaskBox) {
    return other.done === this.done && other.line === this.line;
  }
  toDOM() {
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.className = 'cm-task-box';
    box.checked = this.done;
    box.setAttribute('aria-label', this.done ? 'Task done; mark it open' : 'Task open; mark it done');
    box.dataset.line = String(this.line);
    box.addEventListener('mousedown', (e) => e.preventDefault());
    box.addEventListener('click', (e) => {
      e.preventDefault();
      this.toggle(this.line);
    });
    return box;
  }
  ignoreEvent(e: Event) {
    return letDrops(e);
  }
}

class ImageBlock extends WidgetType {
  constructor(
    readonly target: string,
    readonly load: (target: string) => Promise<string | null>,
    readonly round = 0,
  ) {
    super();
  }
  eq(other: ImageBlock) {
    return other.target === this.target && other.round === this.round;
  }
  toDOM() {
    const box = document.createElement('div');
    box.className = 'cm-image';
    const img = document.createElement('img');
    img.alt = this.target;
    void this.load(this.target).then((url) => {
      if (url && url.startsWith('data:image/')) {
        img.src = url;
        box.appendChild(img);
      }
    });
    return box;
  }
  ignoreEvent(e: Event) {
    return letDrops(e);
  }
}

const IMAGE = /!\[[^\]\n]*\]\(\s*<?([^)>\s]+)>?[^)]*\)|!\[\[([^\]|#\n]+)(?:\|[^\]\n]*)?\]\]/g;
const IMAGE_EXT = /\.(png|jpe?g|gif|webp|svg|avif|bmp)$/i;

const frontLine = Decoration.line({ class: 'cm-frontmatter' });

// A direction control or an invisible mark in a link, drawn as the mark names show it, so
// that a name synced in or typed cannot draw reversed or hide a part of itself.
class HiddenMark extends WidgetType {
  constructor(readonly mark: string) {
    super();
  }
  eq(other: HiddenMark) {
    return other.mark === this.mark;
  }
  toDOM() {
    const span = document.createElement('span');
    span.className = 'cm-hidden-mark';
    span.textContent = this.mark;
    return span;
  }
  ignoreEvent(e: Event) {
    return letDrops(e);
  }
}
const ANY_LINK = /!?\[\[[^\[\]\n]*\]\]|!?\[[^\]\n]*\]\([^)\n]*\)/g;

export function linkMarkRanges(lineText: string): { from: number; to: number; mark: string }[] {
  const out: { from: number; to: number; mark: string }[] = [];
  for (const m of lineText.matchAll(ANY_LINK))
    for (const { at, mark } of hiddenMarks(m[0])) out.push({ from: m.index! + at, to: m.index! + at + 1, mark });
  return out;
}

// The marks a line draws as tokens: every hidden one inside a link, and a direction control
// anywhere, which would otherwise draw the rest of the line reversed.
export function lineMarkRanges(lineText: string): { from: number; to: number; mark: string }[] {
  const out = lineText.includes('[') ? linkMarkRanges(lineText) : [];
  if (!hasDirectionControls(lineText)) return out;
  const inLinks = new Set(out.map((r) => r.from));
  for (const { at, mark } of textMarks(lineText)) if (!inLinks.has(at)) out.push({ from: at, to: at + 1, mark });
  return out.sort((a, b) => a.from - b.from);
}

// The number of the "---" line that closes the front matter, or 0.
function frontMatterLines(doc: Text): number {
  if (doc.lines < 2 || !/^---[ \t]*$/.test(doc.line(1).text)) return 0;
  for (let n = 2; n <= Math.min(doc.lines, 500); n++) if (/^---[ \t]*$/.test(doc.line(n).text)) return n;
  return 0;
}

// Markdown reads "[[Page]]" as a link inside brackets, so its marks dim only the inner pair:
// both brackets of each pair are dimmed here to show them alike.
const WIKI_LINK = /\[\[[^\[\]\n]*\]\]/g;
const wikiBracket = Decoration.mark({ class: 'cm-md-mark' });
// "#garden" and "#area/sub" as tags are written: after a space or at the line's start, not a
// heading's "# " nor a "#" inside a word or a link's "#heading".
const TAG = /(^|[\s(])#([\p{L}\p{N}_][\p{L}\p{N}_\/-]*)/gu;
const tagMark = Decoration.mark({ class: 'cm-tag' });

export function tagRanges(lineText: string): { from: number; to: number }[] {
  const out: { from: number; to: number }[] = [];
  for (const m of lineText.matchAll(TAG)) {
    if (/^\d+$/.test(m[2]!)) continue; // "#1" is an issue number or a heading of a list, not a tag
    const from = m.index! + m[1]!.length;
    out.push({ from, to: from + 1 + m[2]!.length });
  }
  return out;
}

function decorations(view: EditorView, hooks: EditorHooks): DecorationSet {
  const out: Range<Decoration>[] = [];
  const doc = view.state.doc;
  const front = frontMatterLines(doc);
  for (const { from, to } of view.visibleRanges) {
    let pos = from;
    while (pos <= to) {
      const line = doc.lineAt(pos);
      if (line.number <= front) {
        // Front matter is YAML, not Markdown: no heading or list styling there.
        out.push(frontLine.range(line.from));
        pos = line.to + 1;
        continue;
      }
      const task = taskAt(line.text, line.number);
      if (task) {
        const start = line.from + task.from;
        out.push(
          Decoration.replace({ widget: new TaskBox(task.done, line.number, hooks.onToggleTask) }).range(
            start,
            start + 3,
          ),
        );
      }
      const marks: Range<Decoration>[] = [];
      if (line.text.includes('[[')) {
        for (const m of line.text.matchAll(WIKI_LINK)) {
          const at = line.from + m.index!;
          marks.push(wikiBracket.range(at, at + 2), wikiBracket.range(at + m[0].length - 2, at + m[0].length));
        }
      }
      if (line.text.includes('#')) {
        for (const r of tagRanges(line.text)) marks.push(tagMark.range(line.from + r.from, line.from + r.to));
      }
      for (const r of lineMarkRanges(line.text))
        marks.push(Decoration.replace({ widget: new HiddenMark(r.mark) }).range(line.from + r.from, line.from + r.to));
      marks.sort((a, b) => a.from - b.from);
      out.push(...marks);
      pos = line.to + 1;
    }
  }
  return Decoration.set(out, true);
}

function imageTarget(lineText: string): string | null {
  if (!lineText.includes('![')) return null;
  for (const m of lineText.matchAll(IMAGE)) {
    const target = (m[1] ?? m[2] ?? '').trim();
    if (IMAGE_EXT.test(target) && !/^[a-z][a-z0-9+.-]*:/i.test(target)) return target;
  }
  return null;
}

// The image blocks of lines `first` to `last`, in order.
function imageBlocks(
  doc: Text,
  first: number,
  last: number,
  hooks: Pick<EditorHooks, 'loadImage'>,
  round = 0,
): Range<Decoration>[] {
  const out: Range<Decoration>[] = [];
  for (let n = first; n <= last; n++) {
    const line = doc.line(n);
    const target = imageTarget(line.text);
    if (target)
      out.push(
        Decoration.widget({ widget: new ImageBlock(target, hooks.loadImage, round), side: 1, block: true }).range(
          line.to,
        ),
      );
  }
  return out;
}

const redrawImages = StateEffect.define<number>();

// Images sit between lines, which only a state field may place. An edit reads again only the
// lines it touched; the others' blocks move with the text.
let imageRound = 0;
export function imageField(hooks: Pick<EditorHooks, 'loadImage'>): StateField<DecorationSet> {
  return StateField.define<DecorationSet>({
    create: (state) => Decoration.set(imageBlocks(state.doc, 1, state.doc.lines, hooks)),
    update: (set, tr) => {
      for (const e of tr.effects)
        if (e.is(redrawImages)) return Decoration.set(imageBlocks(tr.state.doc, 1, tr.state.doc.lines, hooks, e.value));
      if (!tr.docChanged) return set;
      const doc = tr.state.doc;
      let next = set.map(tr.changes);
      tr.changes.iterChangedRanges((_fromA, _toA, fromB, toB) => {
        const first = doc.lineAt(fromB);
        const last = doc.lineAt(toB);
        next = next.update({
          filterFrom: first.from,
          filterTo: last.to,
          filter: () => false,
          add: imageBlocks(doc, first.number, last.number, hooks, imageRound),
        });
      });
      return next;
    },
    provide: (f) => EditorView.decorations.from(f),
  });
}

const setMerged = StateEffect.define<number[]>();
const mergedLine = Decoration.line({ class: 'cm-merged-line', attributes: { 'data-merged': 'true' } });

const mergedLines = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update: (set, tr) => {
    for (const e of tr.effects) {
      if (e.is(setMerged)) {
        const doc = tr.state.doc;
        const lines = [...new Set(e.value)].filter((n) => n >= 1 && n <= doc.lines).sort((a, b) => a - b);
        return Decoration.set(lines.map((n) => mergedLine.range(doc.line(n).from)));
      }
    }
    return tr.docChanged ? set.map(tr.changes) : set;
  },
  provide: (f) => EditorView.decorations.from(f),
});

function livePlugin(hooks: EditorHooks): Extension {
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = decorations(view, hooks);
      }
      update(u: ViewUpdate) {
        if (u.docChanged || u.viewportChanged) this.decorations = decorations(u.view, hooks);
      }
    },
    { decorations: (v) => v.decorations },
  );
}

function wikiSource(hooks: EditorHooks) {
  return (ctx: CompletionContext): CompletionResult | null => {
    const line = ctx.state.doc.lineAt(ctx.pos);
    const open = openWikiLink(line.text.slice(0, ctx.pos - line.from));
    if (!open) return null;
    const after = line.text.slice(ctx.pos - line.from);
    const closes = after.startsWith(']]');
    return {
      from: line.from + open.from,
      filter: false,
      options: hooks.completions(open.query).map((c) => ({
        label: c.label,
        detail: c.detail,
        apply:
          c.markdown === undefined
            ? closes
              ? c.insert
              : c.insert + ']]'
            : (view: EditorView, _c: unknown, from: number, to: number) => {
                // The Markdown link takes the place of the "[[" typed and of its "]]".
                const end = closes ? to + 2 : to;
                view.dispatch({
                  changes: { from: from - 2, to: end, insert: c.markdown! },
                  selection: { anchor: from - 2 + c.markdown!.length },
                });
              },
        type: 'text',
      })),
    };
  };
}

// A Markdown destination's path as the page's links are read: the "#" part left out, escapes
// decoded (a stray "%" stays as written).
function destinationPath(destination: string): string {
  if (/^[a-z][a-z0-9+.-]*:/i.test(destination) || destination.startsWith('#')) return destination;
  const path = destination.split('#')[0]!;
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}

// The link under a position: a wiki link's target, or a Markdown link's destination.
export function linkAt(lineText: string, column: number): { target: string; kind: 'wiki' | 'markdown' } | null {
  for (const m of lineText.matchAll(/\[\[([^\]|#\n]+)(?:#[^\]|\n]*)?(?:\|[^\]\n]*)?\]\]/g)) {
    if (column >= m.index! && column <= m.index! + m[0].length) return { target: m[1]!.trim(), kind: 'wiki' };
  }
  for (const m of lineText.matchAll(/\[[^\]\n]*\]\(\s*<?([^)>\s]+)>?[^)]*\)/g)) {
    if (column >= m.index! && column <= m.index! + m[0].length)
      return { target: destinationPath(m[1]!), kind: 'markdown' };
  }
  return null;
}

// A link says how to follow it while the pointer rests on it.
const linkHint = hoverTooltip(
  (view, pos) => {
    const line = view.state.doc.lineAt(pos);
    if (!linkAt(line.text, pos - line.from)) return null;
    return {
      pos,
      above: true,
      create: () => {
        const dom = document.createElement('div');
        dom.className = 'cm-link-hint';
        dom.textContent = 'Ctrl+click to follow the link (or Alt+Enter)';
        return { dom };
      },
    };
  },
  { hoverTime: 450 },
);

export function createEditor(parent: HTMLElement, doc: string, hooks: EditorHooks): PageEditor {
  let applying = false;
  const follow = (view: EditorView, pos: number) => {
    const line = view.state.doc.lineAt(pos);
    const link = linkAt(line.text, pos - line.from);
    if (!link) return false;
    hooks.onFollowLink(link.target, link.kind);
    return true;
  };
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc,
      extensions: [
        history(),
        drawSelection(),
        highlightActiveLine(),
        EditorView.lineWrapping,
        markdown({ base: markdownLanguage }),
        syntaxHighlighting(style),
        appTheme,
        livePlugin(hooks),
        imageField(hooks),
        mergedLines,
        autocompletion({ override: [wikiSource(hooks)], activateOnTyping: true }),
        linkHint,
        EditorState.readOnly.of(!!hooks.readOnly),
        // A page that takes no typing says so, and shows no caret that would seem to take it.
        hooks.readOnly ? [EditorView.editable.of(false), showPanel.of(readOnlyNote), readOnlyTheme] : [],
        EditorView.contentAttributes.of({
          'aria-label': 'Page text',
          'aria-multiline': 'true',
          ...(hooks.readOnly ? { 'aria-readonly': 'true' } : {}),
        }),
        keymap.of([
          {
            key: 'Mod-Enter',
            run: (v) => (hooks.onToggleTask(v.state.doc.lineAt(v.state.selection.main.head).number), true),
          },
          { key: 'Alt-Enter', run: (v) => follow(v, v.state.selection.main.head) },
          // The tab's history, not the editor's move by syntax.
          { key: 'Alt-ArrowLeft', run: () => (hooks.onHistory?.(-1), !!hooks.onHistory) },
          { key: 'Alt-ArrowRight', run: () => (hooks.onHistory?.(1), !!hooks.onHistory) },
          ...completionKeymap,
          ...searchKeymap,
          ...historyKeymap,
          tabKey,
          ...defaultKeymap,
        ]),
        EditorView.domEventHandlers({
          click: (e, v) => {
            if (!(e.ctrlKey || e.metaKey)) return false;
            const pos = v.posAtCoords({ x: e.clientX, y: e.clientY });
            return pos !== null && follow(v, pos);
          },
          ...pasteDropHandlers(hooks),
          // Text takes a drop of files by itself; a widget only when told so.
          dragover: (e) => {
            const types = e.dataTransfer?.types ?? [];
            if (types.includes('Files') || types.includes('text/uri-list')) e.preventDefault();
            return false;
          },
          scroll: () => {
            hooks.onPlace?.();
            return false;
          },
        }),
        EditorView.updateListener.of((u) => {
          if (u.docChanged && !applying) {
            const doc = u.state.doc;
            hooks.onChange(() => doc.toString());
          }
          if (u.selectionSet) hooks.onPlace?.();
        }),
      ],
    }),
  });
  return {
    view,
    text: () => view.state.doc.toString(),
    setText(text: string) {
      const current = view.state.doc.toString();
      if (current === text) return;
      // Only the changed middle is replaced, so the cursor stays where it was when it can.
      let start = 0;
      while (start < current.length && start < text.length && current[start] === text[start]) start++;
      let endA = current.length;
      let endB = text.length;
      while (endA > start && endB > start && current[endA - 1] === text[endB - 1]) {
        endA--;
        endB--;
      }
      applying = true;
      try {
        view.dispatch({ changes: { from: start, to: endA, insert: text.slice(start, endB) } });
      } finally {
        applying = false;
      }
    },
    focus: () => view.focus(),
    gotoLine(line: number) {
      const l = view.state.doc.line(Math.max(1, Math.min(line, view.state.doc.lines)));
      view.dispatch({ selection: { anchor: l.from }, scrollIntoView: true });
      view.focus();
    },
    place() {
      const sel = view.state.selection.main;
      const top = view.lineBlockAtHeight(Math.max(0, view.scrollDOM.scrollTop - view.documentPadding.top)).from;
      return { anchor: sel.anchor, head: sel.head, top };
    },
    restorePlace(p: EditorPlace) {
      const len = view.state.doc.length;
      const clamp = (n: number) => Math.max(0, Math.min(n, len));
      view.dispatch({
        selection: EditorSelection.single(clamp(p.anchor), clamp(p.head)),
        effects: EditorView.scrollIntoView(clamp(p.top), { y: 'start' }),
      });
    },
    refreshImages() {
      view.dispatch({ effects: redrawImages.of(++imageRound) });
    },
    markMerged(lines: number[]) {
      view.dispatch({ effects: setMerged.of(lines) });
    },
    insertAt(at: number, text: string) {
      const pos = Math.max(0, Math.min(at, view.state.doc.length));
      view.dispatch({
        changes: { from: pos, insert: text },
        selection: { anchor: pos + text.length },
        scrollIntoView: true,
      });
    },
    destroy: () => view.destroy(),
  };
}
