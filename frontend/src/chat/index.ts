// The assistant's chat: the conversations with their model endpoint, a turn streamed in from
// the chat events, questions the assistant must have answered before it changes a page, and
// an answer filed as a page. Model text is outside text: rendered only through renderMarkdown.
import './chat.css';
import { invoke, onEvent } from '../client';
import { h, replace, uid, type Child } from '../dom';
import { attempt, errorText, reportError } from '../errors';
import { icons } from '../icons';
import { MarkdownStream, renderMarkdown } from '../markdown';
import { confirmDialog, notify, openDialog, promptDialog, registerAction, registerScreen, showScreen } from '../shell';
import { currentVault } from '../state';
import { LinkResolver } from '../links';
import { openPage } from '../navigation';
import {
  applyStep,
  argumentLine,
  citationLabel,
  confirmQuestion,
  foldMessages,
  newTurn,
  secondsLeft,
  sectionOf,
  suggestedPage,
  type Citation,
  type ConfirmCard,
  type Entry,
  type LiveTurn,
  type StoredMessage,
  type ToolCard,
} from './model';

interface Conversation {
  id: string;
  title: string;
  endpoint: string;
  vault?: string;
  where: string;
  server?: string;
  mirror?: boolean;
  updatedAt: string;
}

interface Endpoint {
  id: string;
  kind: string;
  label: string;
}

// Kept while the screen is closed: a turn keeps streaming into it.
const state = {
  conversations: [] as Conversation[],
  endpoints: [] as Endpoint[],
  selected: null as string | null,
  stored: new Map<string, Entry[]>(),
  live: new Map<string, LiveTurn>(),
};

// The mounted screen's painters; null while it is closed.
let view: {
  list(): void;
  conversation(): void;
  live(): void;
} | null = null;

async function loadList(): Promise<void> {
  const [list, endpoints] = await Promise.all([invoke<Conversation[]>('chat_list', {}), invoke<Endpoint[]>('endpoints_list', {})]);
  state.conversations = list;
  state.endpoints = endpoints;
  if (state.selected && !list.some((c) => c.id === state.selected)) state.selected = null;
  view?.list();
}

type Stored = { conversation: Conversation; messages: StoredMessage[] };

async function loadConversation(id: string): Promise<void> {
  applyConversation(id, await invoke<Stored>('chat_get', { conversation: id }));
}

function applyConversation(id: string, got: Stored): void {
  state.stored.set(id, foldMessages(Array.isArray(got.messages) ? got.messages : []));
  const i = state.conversations.findIndex((c) => c.id === id);
  if (i >= 0) state.conversations[i] = got.conversation;
  if (state.selected === id) {
    view?.conversation();
    view?.list();
  }
}

// The final step: the stored conversation replaces what the stream built; a failure stays in
// view under it.
async function finishTurn(id: string): Promise<void> {
  const turn = state.live.get(id);
  // The streamed turn is painted first, and stays in view until the stored one can take its place.
  await new Promise((painted) => requestAnimationFrame(painted));
  const got = await invoke<Stored>('chat_get', { conversation: id });
  if (turn && state.live.get(id) === turn) {
    if (turn.error) {
      const left = newTurn('');
      left.error = turn.error;
      left.finished = true;
      state.live.set(id, left);
    } else {
      state.live.delete(id);
    }
  }
  applyConversation(id, got);
  await loadList();
}

// Steps that come faster than frames are painted together, once a frame: a burst of them
// then costs one paint, not one paint each behind the others.
let livePaint = 0;
function paintLiveSoon(): void {
  if (livePaint) return;
  livePaint = requestAnimationFrame(() => {
    livePaint = 0;
    view?.live();
  });
}

onEvent('chat', (event: { conversation?: string; step?: unknown }) => {
  const id = typeof event.conversation === 'string' ? event.conversation : '';
  if (!id) return;
  let turn = state.live.get(id);
  if (!turn) {
    // A turn started elsewhere (another window, a mirrored copy).
    turn = newTurn('');
    state.live.set(id, turn);
  }
  const ended = applyStep(turn, event.step, performance.now());
  if (state.selected === id) paintLiveSoon();
  if (ended) void finishTurn(id).catch((e) => reportError(e, 'Reading the conversation'));
});

async function startConversation(endpoint: string): Promise<void> {
  const vault = currentVault.get();
  const made = await invoke<Conversation>('chat_start', vault ? { endpoint, vault } : { endpoint });
  state.conversations.unshift(made);
  state.stored.set(made.id, []);
  state.selected = made.id;
  view?.list();
  view?.conversation();
  await loadList();
}

interface Attachment {
  upload: string;
  name: string;
}

// The largest file the upload command takes.
const maxUploadBytes = 64 * 1024 * 1024;

function base64Of(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error(`${file.name} could not be read`));
    reader.readAsDataURL(file);
  });
}

async function upload(id: string, file: File): Promise<Attachment> {
  if (file.size > maxUploadBytes) throw new Error(`${file.name} is larger than 64 MB`);
  const bytesBase64 = await base64Of(file);
  const got = await invoke<{ id?: string; upload?: string; name?: string }>('chat_upload', {
    conversation: id,
    name: file.name,
    mime: file.type || 'application/octet-stream',
    bytesBase64,
  });
  const upload = got.id ?? got.upload;
  if (!upload) throw new Error(`${file.name}: the upload gave no id`);
  return { upload, name: got.name ?? file.name };
}

async function send(id: string, text: string, attachments: Attachment[] = []): Promise<void> {
  const turn = newTurn(attachments.length ? `${text}\n📎 ${attachments.map((a) => a.name).join(', ')}` : text);
  state.live.set(id, turn);
  view?.live();
  try {
    await invoke('chat_send', { conversation: id, text, attachments: attachments.map((a) => ({ upload: a.upload })) });
  } catch (error) {
    turn.error = errorText(error);
    turn.finished = true;
    view?.live();
    throw error;
  }
}

async function answerConfirm(id: string, card: ConfirmCard, allow: boolean): Promise<void> {
  card.answer = allow ? 'allowed' : 'denied';
  view?.live();
  try {
    await invoke('chat_confirm', { conversation: id, confirm: card.id, allow });
  } catch (error) {
    card.answer = 'failed';
    view?.live();
    throw error;
  }
}

async function fileAnswer(c: Conversation): Promise<void> {
  const vault = c.vault ?? currentVault.get();
  if (!vault) throw new Error('open a vault to file the answer into');
  const path = await promptDialog({ title: 'File the answer as a page', label: 'Page', value: suggestedPage(c.title), confirm: 'File' });
  if (!path?.trim()) return;
  const filed = await invoke<{ path: string }>('chat_file', { conversation: c.id, vault, asPage: path.trim() });
  notify(`Filed as ${filed.path}`);
}

async function deleteConversation(c: Conversation): Promise<void> {
  const sure = await confirmDialog({ title: 'Delete the conversation', message: c.mirror && c.where === 'device' ? `“${c.title}” goes from this device; its mirrored copy on the server stays.` : `“${c.title}” and its messages go for good.`, confirm: 'Delete', danger: true });
  if (!sure) return;
  await invoke('chat_delete', { conversation: c.id });
  state.stored.delete(c.id);
  state.live.delete(c.id);
  if (state.selected === c.id) state.selected = null;
  await loadList();
  view?.conversation();
}

// A cited page in a dialog, at the cited section; the notes screen can take it from there.
async function showCitation(c: Citation): Promise<void> {
  const file = await invoke<{ text?: string }>('fs_read', { vault: c.vault, path: c.path });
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

// Painting -------------------------------------------------------------------------------

function toolCard(t: ToolCard): HTMLElement {
  const args = argumentLine(t.arguments);
  return h(
    'details',
    { class: 'chat-tool', dataset: { tool: t.name } },
    h(
      'summary',
      null,
      h('span', { class: 'chat-tool-name' }, t.name),
      args ? h('span', { class: 'chat-tool-args' }, args) : null,
      h('span', { class: 'chat-tool-state' }, t.result === undefined ? 'running' : 'done'),
    ),
    h('pre', { class: 'chat-tool-detail' }, JSON.stringify(t.arguments, null, 2)),
    t.result !== undefined ? h('pre', { class: 'chat-tool-result' }, t.result) : null,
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

// A wiki link in an answer opens the page it names in the notes screen, found as the notes
// screen finds it, in the conversation's vault.
function openWikiPage(target: string): void {
  const vault = state.conversations.find((x) => x.id === state.selected)?.vault ?? currentVault.get();
  if (!vault) return;
  void (async () => {
    const tree = await invoke<{ path: string; isDir?: boolean }[]>('fs_tree', { vault });
    const path = new LinkResolver(tree.filter((e) => !e.isDir).map((e) => e.path)).resolveWiki(target);
    if (path) openPage({ vault, path });
    else notify(`No page “${target}” in this vault.`);
  })().catch((e) => reportError(e, 'Opening a page'));
}

const answerOptions = { openPage: openWikiPage };

function assistantBubble(turn: { text: string; tools: ToolCard[]; citations: Citation[] }, live: boolean): HTMLElement {
  return h(
    'article',
    { class: live ? 'chat-message chat-assistant chat-live' : 'chat-message chat-assistant' },
    turn.tools.length ? h('div', { class: 'chat-tools' }, turn.tools.map(toolCard)) : null,
    turn.text ? h('div', { class: 'markdown chat-text' }, renderMarkdown(turn.text, answerOptions)) : null,
    citations(turn.citations),
  );
}

function userBubble(text: string): HTMLElement {
  return h('article', { class: 'chat-message chat-user' }, h('div', { class: 'chat-text' }, text));
}

function entry(e: Entry): HTMLElement {
  return e.kind === 'user' ? userBubble(e.text) : assistantBubble(e, false);
}

function confirmStatus(card: ConfirmCard, left: number): string {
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
    { class: 'chat-confirm', role: 'group', 'aria-label': 'The assistant asks', dataset: { confirm: card.id, answer: card.answer ?? (open ? 'open' : 'expired') } },
    h('p', { class: 'chat-confirm-question' }, confirmQuestion(card)),
    h('p', { class: 'muted chat-confirm-status', 'aria-live': 'polite' }, confirmStatus(card, left)),
    open
      ? h(
          'div',
          { class: 'row' },
          h('button', { type: 'button', class: 'button danger', onClick: () => void answerConfirm(id, card, true).catch((e) => reportError(e, 'Allowing')) }, 'Allow'),
          h('button', { type: 'button', class: 'button', onClick: () => void answerConfirm(id, card, false).catch((e) => reportError(e, 'Denying')) }, 'Deny'),
        )
      : null,
  );
}

// The running turn in the page. A new step changes only what it touched: the answer's text
// grows block by block and the rest is painted again only when it changed, so a frame while
// text streams lays out and paints the last block, not the whole turn.
class LivePainter {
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
      this.text = new MarkdownStream(h('div', { class: 'markdown chat-text' }), answerOptions);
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
    const restKey = JSON.stringify([t.confirms.map((c) => [c.id, c.answer ?? null, secondsLeft(c, now) > 0]), t.error ?? null, thinking]);
    if (restKey !== this.keys.rest) {
      this.keys.rest = restKey;
      replace(
        this.rest,
        t.confirms.map((c) => confirmCard(this.id, c)),
        t.error ? h('p', { class: 'error-text chat-error', role: 'alert' }, t.error) : null,
        thinking ? h('p', { class: 'muted chat-thinking' }, 'Thinking…') : null,
      );
    }
  }
}

// The renderer's code is compiled on its first use, which would otherwise fall into the frame
// of the first streamed answer: it runs once on a sample while the screen stands idle.
let rendererWarm = false;
function warmRenderer(): void {
  if (rendererWarm) return;
  rendererWarm = true;
  const sample = 'A *first* answer.\n\n- with [a link](https://example.com)\n- and `code`';
  requestAnimationFrame(() => setTimeout(() => new MarkdownStream(document.createElement('div')).update(sample), 0));
}

function mount(el: HTMLElement): () => void {
  const endpointPick = h('select', { class: 'input input-small chat-new-endpoint', 'aria-label': 'Model for a new conversation' });
  const newButton = h('button', { type: 'button', class: 'button primary chat-new' }, 'New conversation');
  const list = h('ul', { class: 'list chat-list', 'aria-label': 'Conversations' });
  const main = h('div', { class: 'chat-main' });
  el.append(
    h(
      'div',
      { class: 'chat' },
      h('aside', { class: 'chat-side' }, h('h1', { class: 'screen-title' }, 'Assistant'), newButton, endpointPick, list),
      main,
    ),
  );
  let liveHost: HTMLElement | null = null;
  let scroller: HTMLElement | null = null;
  let input: HTMLTextAreaElement | null = null;
  let sendButton: HTMLButtonElement | null = null;
  let painter: LivePainter | null = null;
  // The conversation the composer is for, and the files attached to each conversation's next
  // message: a repaint (a finished turn repaints its conversation) keeps what the user has
  // typed and attached meanwhile.
  let composing: string | null = null;
  const attachments = new Map<string, Attachment[]>();
  let paintAttached = (): void => {};

  newButton.addEventListener('click', () => {
    if (!endpointPick.value) {
      reportError(new Error('set up a model first (Model set-up)'), 'New conversation');
      return;
    }
    newButton.disabled = true;
    startConversation(endpointPick.value)
      .catch((e) => reportError(e, 'New conversation'))
      .finally(() => {
        newButton.disabled = false;
        input?.focus();
      });
  });

  const paintList = (): void => {
    const chosen = endpointPick.value;
    replace(
      endpointPick,
      state.endpoints.length ? state.endpoints.map((e) => h('option', { value: e.id }, e.label)) : h('option', { value: '' }, 'No model set up'),
    );
    if (state.endpoints.some((e) => e.id === chosen)) endpointPick.value = chosen;
    replace(
      list,
      state.conversations.length
        ? state.conversations.map((c) =>
            h(
              'li',
              null,
              h(
                'button',
                {
                  type: 'button',
                  class: 'chat-list-item',
                  'aria-current': c.id === state.selected ? 'true' : undefined,
                  dataset: { conversation: c.id },
                  onClick: () => select(c.id),
                },
                h('span', { class: 'chat-list-title' }, c.title),
                h('span', { class: 'muted chat-list-where' }, c.where === 'server' ? 'On the server' : c.mirror ? 'This device, mirrored' : 'This device'),
              ),
            ),
          )
        : h('li', { class: 'muted' }, 'No conversations yet'),
    );
  };

  const running = (): boolean => {
    const t = state.selected ? state.live.get(state.selected) : undefined;
    return !!t && !t.finished;
  };

  const paintLive = (): void => {
    if (!liveHost || !state.selected) return;
    const turn = state.live.get(state.selected);
    // Read before the change: reading layout after it would lay the page out twice a frame.
    const atEnd = scroller ? scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight < 40 : true;
    if (!turn) {
      painter = null;
      replace(liveHost);
    } else {
      if (painter?.turn !== turn || painter.host !== liveHost || painter.id !== state.selected) painter = new LivePainter(liveHost, state.selected, turn);
      painter.paint();
    }
    if (sendButton) sendButton.disabled = running();
    if (scroller && atEnd) scroller.scrollTop = scroller.scrollHeight;
  };

  const paintConversation = (): void => {
    const c = state.conversations.find((x) => x.id === state.selected);
    if (!c) {
      liveHost = scroller = input = sendButton = null;
      composing = null;
      replace(main, h('div', { class: 'page-pad muted chat-empty' }, state.endpoints.length ? 'Pick a conversation or start a new one.' : 'No model is set up yet: add one under Model set-up.'));
      return;
    }
    const endpoint = h('select', { class: 'input input-small', 'aria-label': 'Model' }, state.endpoints.map((e) => h('option', { value: e.id }, e.label)));
    if (!state.endpoints.some((e) => e.id === c.endpoint)) endpoint.prepend(h('option', { value: c.endpoint }, c.endpoint));
    endpoint.value = c.endpoint;
    endpoint.addEventListener('change', () => {
      const chosen = endpoint.value;
      invoke<{ endpoint: string }>('chat_endpoint_set', { conversation: c.id, endpoint: chosen }).then(
        (got) => {
          for (const x of [c, state.conversations.find((y) => y.id === c.id)]) if (x) x.endpoint = got.endpoint;
        },
        (e) => {
          endpoint.value = c.endpoint;
          reportError(e, 'Changing the model');
        },
      );
    });
    const stored = state.stored.get(c.id);
    const hasAnswer = !!stored?.some((e) => e.kind === 'assistant' && e.text);
    let mirror: HTMLElement | null = null;
    if (c.where === 'device') {
      const box = h('input', { type: 'checkbox', checked: !!c.mirror });
      box.addEventListener('change', () => {
        const on = box.checked;
        invoke<Conversation>('chat_mirror', { conversation: c.id, enabled: on }).then(
          () => {
            // The list may hold a newer record of the conversation than this header.
            for (const x of [c, state.conversations.find((y) => y.id === c.id)]) if (x) x.mirror = on;
            view?.list();
          },
          (e) => {
            box.checked = !on;
            reportError(e, 'Mirroring');
          },
        );
      });
      mirror = h('label', { class: 'choice chat-mirror', title: 'Keep a copy of this conversation on the server' }, box, ' Mirror');
    }
    const header = h(
      'header',
      { class: 'chat-header' },
      h('h2', { class: 'chat-title' }, c.title),
      mirror,
      endpoint,
      h('button', { type: 'button', class: 'button chat-file', disabled: !hasAnswer, onClick: () => void fileAnswer(c).catch((e) => reportError(e, 'Filing the answer')) }, 'File as page'),
      h('button', { type: 'button', class: 'button danger chat-delete', onClick: () => void deleteConversation(c).catch((e) => reportError(e, 'Deleting')) }, 'Delete'),
    );
    liveHost = h('div', { class: 'chat-live-host' });
    scroller = h(
      'div',
      { class: 'chat-messages', role: 'log', 'aria-label': 'Messages', 'aria-live': 'polite' },
      stored ? stored.map(entry) : h('p', { class: 'muted' }, 'Loading…'),
      liveHost,
    );
    const draft = input && composing === c.id ? { text: input.value, from: input.selectionStart, to: input.selectionEnd, focused: document.activeElement === input } : null;
    const inputId = uid('chat-input');
    input = h('textarea', { id: inputId, class: 'input chat-input', rows: 3, placeholder: 'Ask the assistant (Enter sends, Shift+Enter starts a line)' });
    sendButton = h('button', { type: 'submit', class: 'button primary chat-send' }, 'Send');
    const attached = attachments.get(c.id) ?? [];
    attachments.set(c.id, attached);
    const chips = h('div', { class: 'chat-attachments', 'aria-label': 'Attached files' });
    const paintChips = (): void =>
      replace(
        chips,
        attached.map((a, i) =>
          h(
            'span',
            { class: 'chat-attachment' },
            a.name,
            h('button', { type: 'button', class: 'icon-button', 'aria-label': `Remove ${a.name}`, onClick: () => (attached.splice(i, 1), paintChips()) }, '×'),
          ),
        ),
      );
    const take = (files: FileList | null): void => {
      for (const file of files ? [...files] : []) {
        upload(c.id, file).then(
          (a) => {
            attached.push(a);
            // The chips of the composer in the page now, which may be a later one.
            paintAttached();
          },
          (e) => reportError(e, `Attaching ${file.name}`),
        );
      }
    };
    const picker = h('input', { type: 'file', multiple: true, class: 'chat-file-input', 'aria-label': 'Attach files' });
    picker.addEventListener('change', () => {
      take(picker.files);
      picker.value = '';
    });
    const attach = h('button', { type: 'button', class: 'button chat-attach', title: 'Attach files', onClick: () => picker.click() }, 'Attach');
    const form = h(
      'form',
      { class: 'chat-composer' },
      h('label', { for: inputId, class: 'label chat-sr-only' }, 'Message'),
      h('div', { class: 'chat-compose-box' }, chips, input),
      picker,
      attach,
      sendButton,
    );
    form.addEventListener('dragover', (e) => {
      e.preventDefault();
      form.classList.add('chat-drop');
    });
    form.addEventListener('dragleave', () => form.classList.remove('chat-drop'));
    form.addEventListener('drop', (e) => {
      e.preventDefault();
      form.classList.remove('chat-drop');
      take(e.dataTransfer?.files ?? null);
    });
    const submit = (): void => {
      const text = input!.value.trim();
      if (!text || running()) return;
      input!.value = '';
      const sending = attached.splice(0);
      paintChips();
      send(c.id, text, sending).catch((e) => reportError(e, 'Sending'));
    };
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      submit();
    });
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
        e.preventDefault();
        submit();
      }
    });
    replace(main, header, scroller, form);
    composing = c.id;
    paintAttached = paintChips;
    paintChips();
    if (draft) {
      input.value = draft.text;
      input.setSelectionRange(draft.from, draft.to);
      if (draft.focused) input.focus();
    }
    paintLive();
    scroller.scrollTop = scroller.scrollHeight;
  };

  const select = (id: string): void => {
    state.selected = id;
    paintList();
    paintConversation();
    input?.focus();
    void loadConversation(id).catch((e) => reportError(e, 'Opening the conversation'));
  };

  view = { list: paintList, conversation: paintConversation, live: paintLive };
  // The countdown of open questions: the text changes in place; a card that runs out is
  // painted again without its buttons.
  const tick = setInterval(() => {
    const t = state.selected ? state.live.get(state.selected) : undefined;
    if (!t || !liveHost) return;
    for (const card of t.confirms) {
      if (card.answer) continue;
      const left = secondsLeft(card, performance.now());
      if (left === 0) {
        paintLive();
        return;
      }
      const status = liveHost.querySelector(`.chat-confirm[data-confirm="${CSS.escape(card.id)}"] .chat-confirm-status`);
      if (status) status.textContent = confirmStatus(card, left);
    }
  }, 1000);
  paintList();
  paintConversation();
  warmRenderer();
  void loadList()
    .then(() => paintConversation())
    .catch((e) => reportError(e, 'Loading the conversations'));
  return () => {
    clearInterval(tick);
    view = null;
  };
}

registerScreen({ id: 'assistant', title: 'Assistant', icon: icons.assistant, keys: 'Mod-5', order: 50, mount });

registerAction({
  id: 'assistant.new',
  title: 'New conversation with the assistant',
  run: async () => {
    showScreen('assistant');
    await attempt(loadList, 'Loading the models');
    const first = state.endpoints[0];
    if (!first) throw new Error('set up a model first (Model set-up)');
    await startConversation(first.id);
  },
});
