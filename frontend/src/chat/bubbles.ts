// The assistant's conversation as the page shows it: the user's and the assistant's bubbles,
// tool calls, sources (a cited page opens in a dialog), the questions the assistant asks, and
// the running turn painted step by step. Model text is outside text: rendered only through
// renderMarkdown.
import { invoke } from '../client';
import { h, replace, type Child } from '../dom';
import { reportError } from '../errors';
import { MarkdownStream, renderMarkdown, type RenderOptions } from '../markdown';
import { openPage } from '../navigation';
import { openDialog } from '../shell';
import { answerConfirm } from './actions';
import {
  citationLabel,
  confirmQuestion,
  argumentLine,
  secondsLeft,
  sectionOf,
  type Citation,
  type ConfirmCard,
  type Entry,
  type LiveTurn,
  type ToolCard,
} from './model';

// A cited page in a dialog, at the cited section; the notes screen can take it from there.
async function showCitation(c: Citation): Promise<void> {
  const file = await invoke('fs_read', { vault: c.vault, path: c.path });
  const text = typeof file.text === 'string' ? file.text : '';
  await openDialog<void>(
    citationLabel(c),
    ({ body, close }) => {
      body.append(
        h('div', { class: 'markdown chat-citation-page' }, renderMarkdown(sectionOf(text, c.anchor))),
        h(
          'div',
          { class: 'dialog-actions' },
          h(
            'button',
            {
              type: 'button',
              class: 'button',
              onClick: () => {
                close();
                openPage({ vault: c.vault, path: c.path });
              },
            },
            'Open in notes',
          ),
          h('button', { type: 'button', class: 'button primary', onClick: () => close() }, 'Close'),
        ),
      );
    },
    undefined,
    { wide: true },
  );
}

// A failed call says so, and why, without being opened.
function toolCard(t: ToolCard): HTMLElement {
  const args = argumentLine(t.arguments);
  return h(
    'details',
    { class: t.failed ? 'chat-tool chat-tool-failed' : 'chat-tool', dataset: { tool: t.name } },
    h(
      'summary',
      null,
      h('span', { class: 'chat-tool-name' }, t.name),
      args ? h('span', { class: 'chat-tool-args' }, args) : null,
      h('span', { class: 'chat-tool-state' }, t.result === undefined ? 'running' : t.failed ? 'failed' : 'done'),
      t.failed && t.result ? h('span', { class: 'chat-tool-error error-text', role: 'status' }, t.result) : null,
    ),
    h('pre', { class: 'chat-tool-detail' }, JSON.stringify(t.arguments, null, 2)),
    t.result ? h('pre', { class: 'chat-tool-result' }, t.result) : null,
  );
}

function citations(list: Citation[]): Child {
  if (!list.length) return null;
  return h(
    'div',
    { class: 'chat-citations', 'aria-label': 'Sources' },
    list.map((c) =>
      h(
        'button',
        {
          type: 'button',
          class: 'chat-citation',
          title: c.path,
          onClick: () => void showCitation(c).catch((e) => reportError(e, 'Opening the source')),
        },
        citationLabel(c),
      ),
    ),
  );
}

// The failure that ended a turn, as the running turn shows it and as it reads once stored
// (announced only as it happens).
const failure = (error: string, live: boolean): HTMLElement =>
  h('p', live ? { class: 'error-text chat-error', role: 'alert' } : { class: 'error-text chat-error' }, error);

function assistantBubble(
  turn: { text: string; tools: ToolCard[]; citations: Citation[]; error?: string },
  live: boolean,
  options: RenderOptions,
): HTMLElement {
  return h(
    'article',
    { class: live ? 'chat-message chat-assistant chat-live' : 'chat-message chat-assistant' },
    turn.tools.length ? h('div', { class: 'chat-tools' }, turn.tools.map(toolCard)) : null,
    turn.text ? h('div', { class: 'markdown chat-text' }, renderMarkdown(turn.text, options)) : null,
    citations(turn.citations),
    turn.error ? failure(turn.error, live) : null,
  );
}

function userBubble(text: string): HTMLElement {
  return h('article', { class: 'chat-message chat-user' }, h('div', { class: 'chat-text' }, text));
}

export function entry(e: Entry, options: RenderOptions): HTMLElement {
  return e.kind === 'user' ? userBubble(e.text) : assistantBubble(e, false, options);
}

export function confirmStatus(card: ConfirmCard, left: number): string {
  if (card.answer === 'allowed') return 'Allowed';
  if (card.answer === 'denied') return 'Denied';
  if (card.answer === 'failed') return 'The answer did not reach the assistant';
  if (left > 0) return `${Math.floor(left / 60)}:${String(left % 60).padStart(2, '0')} left to answer`;
  return 'Not answered in time: nothing was changed';
}

function confirmCard(id: string, card: ConfirmCard): HTMLElement {
  const left = secondsLeft(card, performance.now());
  const open = !card.answer && left > 0;
  return h(
    'div',
    {
      class: 'chat-confirm',
      role: 'group',
      'aria-label': 'The assistant asks',
      dataset: { confirm: card.id, answer: card.answer ?? (open ? 'open' : 'expired') },
    },
    h('p', { class: 'chat-confirm-question' }, confirmQuestion(card)),
    h('p', { class: 'muted chat-confirm-status', 'aria-live': 'polite' }, confirmStatus(card, left)),
    open
      ? h(
          'div',
          { class: 'row' },
          h(
            'button',
            {
              type: 'button',
              class: 'button danger',
              onClick: () => void answerConfirm(id, card, true).catch((e) => reportError(e, 'Allowing')),
            },
            'Allow',
          ),
          h(
            'button',
            {
              type: 'button',
              class: 'button',
              onClick: () => void answerConfirm(id, card, false).catch((e) => reportError(e, 'Denying')),
            },
            'Deny',
          ),
        )
      : null,
  );
}

// The running turn in the page. A new step changes only what it touched: the answer's text
// grows block by block and the rest is painted again only when it changed, so a frame while
// text streams lays out and paints the last block, not the whole turn.
export class LivePainter {
  private readonly bubble = h('article', { class: 'chat-message chat-assistant chat-live' });
  private readonly rest = h('div', { class: 'chat-live-rest' });
  private tools: HTMLElement | null = null;
  private text: MarkdownStream | null = null;
  private cites: HTMLElement | null = null;
  private keys = { tools: '', cites: '', rest: '' };

  constructor(
    readonly host: HTMLElement,
    readonly id: string,
    readonly turn: LiveTurn,
    private readonly options: RenderOptions,
  ) {
    replace(host, turn.user ? userBubble(turn.user) : null, this.bubble, this.rest);
  }

  paint(): void {
    const t = this.turn;
    let slots = false;
    const toolsKey = JSON.stringify(t.tools);
    if (toolsKey !== this.keys.tools) {
      this.keys.tools = toolsKey;
      this.tools = t.tools.length ? h('div', { class: 'chat-tools' }, t.tools.map(toolCard)) : null;
      slots = true;
    }
    if (t.text && !this.text) {
      this.text = new MarkdownStream(h('div', { class: 'markdown chat-text' }), this.options);
      slots = true;
    } else if (!t.text && this.text) {
      this.text = null;
      slots = true;
    }
    this.text?.update(t.text);
    const citesKey = JSON.stringify(t.citations);
    if (citesKey !== this.keys.cites) {
      this.keys.cites = citesKey;
      this.cites = citations(t.citations) as HTMLElement | null;
      slots = true;
    }
    if (slots) replace(this.bubble, this.tools, this.text?.host ?? null, this.cites);
    const now = performance.now();
    const thinking = !t.finished && !t.text && !t.tools.length;
    const restKey = JSON.stringify([
      t.confirms.map((c) => [c.id, c.answer ?? null, secondsLeft(c, now) > 0]),
      t.error ?? null,
      thinking,
    ]);
    if (restKey !== this.keys.rest) {
      this.keys.rest = restKey;
      replace(
        this.rest,
        t.confirms.map((c) => confirmCard(this.id, c)),
        t.error ? failure(t.error, true) : null,
        thinking ? h('p', { class: 'muted chat-thinking' }, 'Thinking…') : null,
      );
    }
  }
}

// The renderer's code is compiled on its first use, which would otherwise fall into the frame
// of the first streamed answer: it runs once on a sample while the screen stands idle.
export const warmRenderer = ((): (() => void) => {
  let warm = false;
  return () => {
    if (warm) return;
    warm = true;
    const sample = 'A *first* answer.\n\n- with [a link](https://example.com)\n- and `code`';
    requestAnimationFrame(() => setTimeout(() => new MarkdownStream(document.createElement('div')).update(sample), 0));
  };
})();
