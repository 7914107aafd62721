// Outside text as rich text: Markdown rendered with raw HTML switched off, then sanitised,
// with every link opened by the system through open_external (never inside the window).
import DOMPurify from 'dompurify';
import MarkdownIt from 'markdown-it';
import { invoke } from './client';
import { reportError } from './errors';

const md = new MarkdownIt({ html: false, linkify: true, breaks: false });

// The schemes the system may open from a link; open_external hands its target on as it
// is, so a file or another program's scheme must never reach it from outside text.
const openable = /^(https?:|mailto:)/i;

export function isOpenable(href: string): boolean {
  return openable.test(href.trim());
}

export async function openLink(href: string): Promise<void> {
  if (!isOpenable(href)) throw new Error(`links of this kind are not opened: ${href}`);
  await invoke('open_external', { target: href.trim() });
}

// "[[Page]]" and "[[Page|label]]": a link to a page of the vault, drawn as one only for a
// reader that can open pages (its env says so); otherwise it stays the text it was.
md.inline.ruler.before('link', 'wiki_link', (state, silent) => {
  const from = state.pos;
  if (state.src.charCodeAt(from) !== 0x5b || state.src.charCodeAt(from + 1) !== 0x5b) return false;
  const end = state.src.indexOf(']]', from + 2);
  if (end < 0) return false;
  const inner = state.src.slice(from + 2, end);
  const bar = inner.indexOf('|');
  const target = (bar < 0 ? inner : inner.slice(0, bar)).trim();
  if (!target || /[[\]\n]/.test(inner) || !state.env?.wikiLinks) return false;
  if (!silent) {
    const token = state.push('wiki_link', '', 0);
    token.meta = { target, label: (bar < 0 ? target : inner.slice(bar + 1)).trim() || target };
  }
  state.pos = end + 2;
  return true;
});
md.renderer.rules.wiki_link = (tokens, i) => {
  const { target, label } = tokens[i]!.meta as { target: string; label: string };
  return `<a href="#" data-wiki="${md.utils.escapeHtml(target)}">${md.utils.escapeHtml(label)}</a>`;
};

export interface RenderOptions {
  // Opens a page by the name a wiki link gives; without it wiki links stay text.
  openPage?: (target: string) => void;
}

export function renderMarkdown(source: string, options: RenderOptions = {}): DocumentFragment {
  const { openPage } = options;
  const html = md.render(source, { wikiLinks: !!openPage });
  const fragment = DOMPurify.sanitize(html, {
    RETURN_DOM_FRAGMENT: true,
    FORBID_TAGS: ['style', 'form', 'input', 'button', 'iframe', 'object', 'embed'],
    FORBID_ATTR: ['style'],
  }) as DocumentFragment;
  for (const a of fragment.querySelectorAll('a')) {
    const href = a.getAttribute('href') ?? '';
    a.setAttribute('rel', 'noreferrer');
    const page = a.dataset.wiki;
    if (page !== undefined) {
      // Only the rule above writes the attribute: raw HTML is off.
      a.classList.add('wiki-link');
      a.addEventListener('click', (e) => {
        e.preventDefault();
        openPage?.(page);
      });
      continue;
    }
    a.addEventListener('click', (e) => {
      e.preventDefault();
      openLink(href).catch((error) => reportError(error, 'Opening a link'));
    });
  }
  return fragment;
}

// The top-level blocks of a Markdown text, each as its own source: a block before the last
// is finished once the text goes on past it.
function blocksOf(source: string): string[] {
  const lines = source.split('\n');
  const maps = md.parse(source, {}).flatMap((t) => (t.level === 0 && t.map && t.nesting >= 0 ? [t.map] : []));
  // The last block runs to the text's end: an open fence's lines are all its own.
  return maps.map(([from, to], i) => lines.slice(from, i === maps.length - 1 ? lines.length : to).join('\n'));
}

// A text that grows while it is shown (a streamed answer): blocks already in the page stay,
// only those whose source changed (as a rule the last one) are rendered and put in again, so
// a frame lays out and paints one block, not the whole text. Each block goes through
// renderMarkdown alone; a link defined by reference further on shows once the whole text is
// rendered in one piece.
export class MarkdownStream {
  private shown: { source: string; nodes: Node[] }[] = [];

  constructor(
    readonly host: HTMLElement,
    private options: RenderOptions = {},
  ) {}

  update(source: string): void {
    const blocks = blocksOf(source);
    let same = 0;
    while (same < blocks.length && same < this.shown.length && this.shown[same]!.source === blocks[same]) same++;
    for (const gone of this.shown.splice(same)) for (const n of gone.nodes) n.parentNode?.removeChild(n);
    for (const block of blocks.slice(same)) {
      const fragment = renderMarkdown(block, this.options);
      const nodes = [...fragment.childNodes];
      this.host.appendChild(fragment);
      this.shown.push({ source: block, nodes });
    }
  }
}
