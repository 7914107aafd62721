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

export function renderMarkdown(source: string): DocumentFragment {
  const html = md.render(source);
  const fragment = DOMPurify.sanitize(html, {
    RETURN_DOM_FRAGMENT: true,
    FORBID_TAGS: ['style', 'form', 'input', 'button', 'iframe', 'object', 'embed'],
    FORBID_ATTR: ['style'],
  }) as DocumentFragment;
  for (const a of fragment.querySelectorAll('a')) {
    const href = a.getAttribute('href') ?? '';
    a.setAttribute('rel', 'noreferrer');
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

  constructor(readonly host: HTMLElement) {}

  update(source: string): void {
    const blocks = blocksOf(source);
    let same = 0;
    while (same < blocks.length && same < this.shown.length && this.shown[same]!.source === blocks[same]) same++;
    for (const gone of this.shown.splice(same)) for (const n of gone.nodes) n.parentNode?.removeChild(n);
    for (const block of blocks.slice(same)) {
      const fragment = renderMarkdown(block);
      const nodes = [...fragment.childNodes];
      this.host.appendChild(fragment);
      this.shown.push({ source: block, nodes });
    }
  }
}
