// The assistant's screen drawn from its state: the conversations and the models, the open
// conversation with its running turn, and the composer with the files attached. DOM events
// become the actions' calls.
import { h, replace } from '../dom';
import { reportError } from '../errors';
import type { RenderOptions } from '../markdown';
import {
  attach,
  current,
  deleteConversation,
  dispatch,
  fileAnswer,
  loadConversation,
  loadList,
  setEndpoint,
  setMirror,
  startConversation,
} from './actions';
import { LivePainter, confirmStatus, entry, warmRenderer } from './bubbles';
import { composer } from './composer';
import { secondsLeft } from './model';
import { conversationOf, hasAnswer, running, type ChatPart } from './state';

export function mount(el: HTMLElement, options: RenderOptions): () => void {
  const endpointPick = h('select', {
    class: 'input input-small chat-new-endpoint',
    'aria-label': 'Model for a new conversation',
  });
  const newButton = h('button', { type: 'button', class: 'button primary chat-new' }, 'New conversation');
  const list = h('ul', { class: 'list chat-list', 'aria-label': 'Conversations' });
  const main = h('div', { class: 'chat-main' });
  el.append(
    h(
      'div',
      { class: 'chat' },
      h(
        'aside',
        { class: 'chat-side' },
        h('h1', { class: 'screen-title' }, 'Assistant'),
        newButton,
        endpointPick,
        list,
      ),
      main,
    ),
  );
  let liveHost: HTMLElement | null = null;
  let scroller: HTMLElement | null = null;
  let input: HTMLTextAreaElement | null = null;
  let sendButton: HTMLButtonElement | null = null;
  let painter: LivePainter | null = null;
  // The conversation the composer is for: a repaint (a finished turn repaints its
  // conversation) keeps what the user has typed meanwhile, and the state what was attached.
  let composing: string | null = null;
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
    const state = current();
    const chosen = endpointPick.value;
    replace(
      endpointPick,
      state.endpoints.length
        ? state.endpoints.map((e) => h('option', { value: e.id }, e.label))
        : h('option', { value: '' }, 'No model set up'),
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
                  onClick: () => open(c.id),
                },
                h('span', { class: 'chat-list-title' }, c.title),
                h(
                  'span',
                  { class: 'muted chat-list-where' },
                  c.where === 'server' ? 'On the server' : c.mirror ? 'This device, mirrored' : 'This device',
                ),
              ),
            ),
          )
        : h('li', { class: 'muted' }, 'No conversations yet'),
    );
  };

  const paintLive = (): void => {
    const state = current();
    if (!liveHost || !state.selected) return;
    const turn = state.live.get(state.selected);
    // Read before the change: reading layout after it would lay the page out twice a frame.
    const atEnd = scroller ? scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight < 40 : true;
    if (!turn) {
      painter = null;
      replace(liveHost);
    } else {
      if (painter?.turn !== turn || painter.host !== liveHost || painter.id !== state.selected)
        painter = new LivePainter(liveHost, state.selected, turn, options);
      painter.paint();
    }
    if (sendButton) sendButton.disabled = running(state);
    if (scroller && atEnd) scroller.scrollTop = scroller.scrollHeight;
  };

  const paintConversation = (): void => {
    const state = current();
    const c = conversationOf(state, state.selected);
    if (!c) {
      liveHost = scroller = input = sendButton = null;
      composing = null;
      replace(
        main,
        h(
          'div',
          { class: 'page-pad muted chat-empty' },
          state.endpoints.length
            ? 'Pick a conversation or start a new one.'
            : 'No model is set up yet: add one under Model set-up.',
        ),
      );
      return;
    }
    const endpoint = h(
      'select',
      { class: 'input input-small', 'aria-label': 'Model' },
      state.endpoints.map((e) => h('option', { value: e.id }, e.label)),
    );
    if (!state.endpoints.some((e) => e.id === c.endpoint))
      endpoint.prepend(h('option', { value: c.endpoint }, c.endpoint));
    endpoint.value = c.endpoint;
    endpoint.addEventListener('change', () => {
      setEndpoint(c.id, endpoint.value).catch((e) => {
        endpoint.value = conversationOf(current(), c.id)?.endpoint ?? c.endpoint;
        reportError(e, 'Changing the model');
      });
    });
    const stored = state.stored.get(c.id);
    let mirror: HTMLElement | null = null;
    if (c.where === 'device') {
      const box = h('input', { type: 'checkbox', checked: !!c.mirror });
      box.addEventListener('change', () => {
        const on = box.checked;
        setMirror(c.id, on).catch((e) => {
          box.checked = !on;
          reportError(e, 'Mirroring');
        });
      });
      mirror = h(
        'label',
        { class: 'choice chat-mirror', title: 'Keep a copy of this conversation on the server' },
        box,
        ' Mirror',
      );
    }
    const header = h(
      'header',
      { class: 'chat-header' },
      h('h2', { class: 'chat-title' }, c.title),
      mirror,
      endpoint,
      h(
        'button',
        {
          type: 'button',
          class: 'button chat-file',
          disabled: !hasAnswer(state, c.id),
          onClick: () => void fileAnswer(c).catch((e) => reportError(e, 'Filing the answer')),
        },
        'File as page',
      ),
      h(
        'button',
        {
          type: 'button',
          class: 'button danger chat-delete',
          onClick: () => void deleteConversation(c).catch((e) => reportError(e, 'Deleting')),
        },
        'Delete',
      ),
    );
    liveHost = h('div', { class: 'chat-live-host' });
    scroller = h(
      'div',
      { class: 'chat-messages', role: 'log', 'aria-label': 'Messages', 'aria-live': 'polite' },
      stored ? stored.map((e) => entry(e, options)) : h('p', { class: 'muted' }, 'Loading…'),
      liveHost,
    );
    const draft =
      input && composing === c.id
        ? {
            text: input.value,
            from: input.selectionStart,
            to: input.selectionEnd,
            focused: document.activeElement === input,
          }
        : null;
    const composed = composer(c.id);
    input = composed.input;
    sendButton = composed.sendButton;
    const { form, paintChips } = composed;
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

  const open = (id: string): void => {
    dispatch({ type: 'selected', id });
    input?.focus();
    void loadConversation(id).catch((e) => reportError(e, 'Opening the conversation'));
  };

  // Steps that come faster than frames are painted together, once a frame: a burst of them
  // then costs one paint, not one paint each behind the others.
  let liveFrame = 0;
  const paintLiveSoon = (): void => {
    if (liveFrame) return;
    liveFrame = requestAnimationFrame(() => {
      liveFrame = 0;
      paintLive();
    });
  };
  const painters: Record<ChatPart, () => void> = {
    list: paintList,
    conversation: paintConversation,
    live: paintLive,
    liveSoon: paintLiveSoon,
    chips: () => paintAttached(),
  };
  attach({ paint: (parts) => parts.forEach((p) => painters[p]()) });
  // The countdown of open questions: the text changes in place; a card that runs out is
  // painted again without its buttons.
  const tick = setInterval(() => {
    const state = current();
    const t = state.selected ? state.live.get(state.selected) : undefined;
    if (!t || !liveHost) return;
    for (const card of t.confirms) {
      if (card.answer) continue;
      const left = secondsLeft(card, performance.now());
      if (left === 0) {
        paintLive();
        return;
      }
      const status = liveHost.querySelector(
        `.chat-confirm[data-confirm="${CSS.escape(card.id)}"] .chat-confirm-status`,
      );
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
    cancelAnimationFrame(liveFrame);
    attach(null);
  };
}
