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
