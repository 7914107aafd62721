// The messages screen drawn from its state: the vault's conversations with their unread
// counts, its people, the open conversation's messages in a windowed list and the composer.
// What people write is shown as text. DOM events become the actions' calls.
import { h, replace, type Child } from '../dom';
import { reportError } from '../errors';
import { openPage } from '../navigation';
import { currentVault } from '../state';
import { WindowedList } from '../windowed_list';
import { attach, current, del, direct, edit, loadEarlier, loadVault, markRead, mute, open, setMode } from './actions';
import { composer } from './composer';
import { history, manageRoom, newRoom, notificationControls, safety } from './dialogs';
import type { MessageRef } from '../commands.gen';
import {
  canonicalId,
  conversationTitle,
  noticeText,
  personName,
  refLabel,
  vaultMode,
  when,
  type Message,
} from './model';
import { modeOf, selectedConversation, standingText, type MessagesPart, type VaultMode } from './state';

function openRef(r: MessageRef): void {
  if (r.unavailable || !r.path || !r.vault) return;
  openPage({ vault: r.vault, path: r.path, line: typeof r.line === 'number' ? r.line : undefined });
}

function refChip(r: MessageRef): HTMLElement {
  const label = refLabel(r);
  if (r.unavailable) return h('span', { class: 'messages-ref messages-ref-gone' }, `${label.kind}: not available`);
  return h(
    'button',
    { type: 'button', class: 'messages-ref', title: r.path ?? '', onClick: () => openRef(r) },
    h('span', { class: 'muted' }, `${label.kind}: `),
    h('strong', null, label.title),
  );
}

// The same across a message's life: sent, then confirmed under the server's id.
const messageKey = (m: Message): string => m.clientId ?? canonicalId(m.id);

function messageItem(m: Message): HTMLElement {
  const s = current();
  const mine = !!s.me && m.sender === s.me;
  const status: Child = m.pending
    ? h('span', { class: 'muted messages-status' }, 'Sending…')
    : m.failed
      ? h('span', { class: 'error-text messages-status' }, `Not sent: ${m.failed}`)
      : null;
  return h(
    'li',
    {
      class: mine ? 'messages-item messages-mine' : 'messages-item',
      dataset: { message: m.id, state: m.pending ? 'pending' : m.failed ? 'failed' : 'sent' },
    },
    h(
      'div',
      { class: 'messages-meta' },
      h('strong', null, mine ? 'You' : personName(m.sender, s.people)),
      h('span', { class: 'muted' }, when(m.at)),
      m.editedAt
        ? h(
            'button',
            {
              type: 'button',
              class: 'link-text messages-edited',
              onClick: () => void history(m).catch((e) => reportError(e, 'Earlier versions')),
            },
            '(edited)',
          )
        : null,
      status,
    ),
    m.unreadable
      ? h('p', { class: 'muted' }, 'This message cannot be read on this device.')
      : m.notice
        ? h('p', { class: 'muted' }, noticeText(m))
        : h('p', { class: 'messages-text' }, m.text),
    m.refs?.length ? h('div', { class: 'messages-refs' }, m.refs.map(refChip)) : null,
    mine && !m.pending && !m.failed
      ? h(
          'div',
          { class: 'messages-actions' },
          h(
            'button',
            {
              type: 'button',
              class: 'button input-small',
              onClick: () => void edit(m).catch((e) => reportError(e, 'Editing')),
            },
            'Edit',
          ),
          h(
            'button',
            {
              type: 'button',
              class: 'button input-small',
              onClick: () => void del(m).catch((e) => reportError(e, 'Deleting')),
            },
            'Delete',
          ),
        )
      : null,
  );
}

export function mount(el: HTMLElement): () => void {
  const list = h('ul', { class: 'list messages-conversations', 'aria-label': 'Conversations' });
  const people = h('ul', { class: 'list messages-people', 'aria-label': 'People' });
  const main = h('div', { class: 'messages-main' });
  const newRoomButton = h('button', { type: 'button', class: 'button messages-new-room' }, 'New room');
  newRoomButton.addEventListener('click', () => void newRoom().catch((e) => reportError(e, 'New room')));
  const notifyHost = h('div', null);
  const modeHost = h('div', { class: 'messages-mode' });
  el.append(
    h(
      'div',
      { class: 'messages' },
      h(
        'aside',
        { class: 'messages-side' },
        h('h1', { class: 'screen-title' }, 'Messages'),
        h('h2', null, 'Conversations'),
        list,
        newRoomButton,
        h('h2', null, 'People'),
        people,
        h('h2', null, 'Notifications'),
        notifyHost,
        h('h2', null, 'Messaging mode'),
        modeHost,
      ),
      main,
    ),
  );
  let scroller: HTMLElement | null = null;
  let shown: WindowedList<Message> | null = null;
  let empty: HTMLElement | null = null;
  let earlier: HTMLButtonElement | null = null;

  const paintMode = (): void => {
    const s = current();
    const vault = s.vault;
    if (!vault) return replace(modeHost);
    // No command reads the mode back: the conversations show it, or what was set here.
    const mode = s.conversations.length ? vaultMode(s.conversations) : modeOf(s, vault);
    const pick = h(
      'select',
      { class: 'input input-small messages-mode-pick', 'aria-label': 'Messaging mode' },
      h('option', { value: 'e2e' }, 'End-to-end encrypted'),
      h('option', { value: 'records' }, 'Kept as records'),
    );
    pick.value = mode;
    pick.addEventListener('change', () => void setMode(vault, pick.value as VaultMode).finally(paintMode));
    replace(
      modeHost,
      h('label', { class: 'label' }, 'Conversations of this vault', pick),
      h(
        'p',
        { class: 'muted hint messages-mode-now', dataset: { mode } },
        mode === 'records'
          ? 'The server reads the conversations and keeps a readable copy.'
          : 'Only the people in a conversation can read it.',
      ),
    );
  };

  const paintList = (): void => {
    const s = current();
    paintMode();
    replace(
      list,
      s.conversations.length
        ? s.conversations.map((c) => {
            const unread = s.unread.get(canonicalId(c.id)) ?? 0;
            return h(
              'li',
              null,
              h(
                'button',
                {
                  type: 'button',
                  class: 'messages-conversation',
                  'aria-current': c.id === s.selected ? 'true' : undefined,
                  dataset: { conversation: c.id },
                  onClick: () => open(c.id),
                },
                h('span', { class: 'grow' }, conversationTitle(c, s.people, s.me)),
                c.muted ? h('span', { class: 'muted' }, 'muted') : null,
                unread
                  ? h('span', { class: 'messages-unread', 'aria-label': `${unread} unread` }, String(unread))
                  : null,
              ),
            );
          })
        : h('li', { class: 'muted' }, s.vault ? 'No conversations yet' : 'Open a vault first'),
    );
    replace(
      people,
      s.people.map((p) =>
        h(
          'li',
          { dataset: { user: p.user } },
          h(
            'span',
            { class: 'grow' },
            p.user === s.me ? `${personName(p.user, s.people)} (you)` : personName(p.user, s.people),
          ),
          h(
            'button',
            {
              type: 'button',
              class: 'button input-small messages-direct',
              onClick: () => void direct(p.user).catch((e) => reportError(e, 'Direct conversation')),
            },
            'Message',
          ),
          p.user === s.me
            ? null
            : h(
                'button',
                {
                  type: 'button',
                  class: 'button input-small messages-safety',
                  onClick: () => void safety(p).catch((e) => reportError(e, 'Safety number')),
                },
                'Safety number',
              ),
        ),
      ),
    );
  };

  const paintMessages = (toEnd = false): void => {
    if (!shown || !scroller) return;
    // Earlier messages put in above keep the view where it was; new ones at the end follow.
    shown.set(current().messages, { end: toEnd });
    if (empty) empty.hidden = current().messages.length > 0;
    if (earlier) earlier.hidden = !current().more;
    const standing = main.querySelector('.messages-standing');
    if (standing) standing.textContent = standingText(current().standing);
  };

  const paintConversation = (): void => {
    const c = selectedConversation(current());
    shown?.destroy();
    if (!c) {
      scroller = shown = empty = earlier = null;
      replace(main, h('div', { class: 'page-pad muted' }, 'Pick a conversation, or a person to message.'));
      return;
    }
    const muteButton = h(
      'button',
      { type: 'button', class: 'button', 'aria-pressed': c.muted ? 'true' : 'false' },
      c.muted ? 'Unmute' : 'Mute',
    );
    muteButton.addEventListener('click', () => void mute(c).catch((e) => reportError(e, 'Muting')));
    earlier = h('button', { type: 'button', class: 'button messages-earlier', hidden: true }, 'Show earlier messages');
    earlier.addEventListener('click', () => void loadEarlier().catch((e) => reportError(e, 'Earlier messages')));
    const items = h('ol', { class: 'messages-items' });
    empty = h('p', { class: 'muted messages-empty' }, 'No messages yet');
    scroller = h('div', { class: 'messages-scroll', role: 'log', 'aria-label': 'Messages' }, earlier, empty, items);
    shown = new WindowedList<Message>({
      scroller,
      host: items,
      heights: { estimate: () => 72 },
      key: messageKey,
      render: messageItem,
      place: 'flow',
      keep: 'end',
      overscan: 800,
      positions: true,
    });
    scroller.addEventListener('scroll', () => {
      // Earlier pages come while there is still some way to scroll.
      if (scroller!.scrollTop < scroller!.clientHeight * 2 && current().more && earlier && !earlier.disabled) {
        earlier.disabled = true;
        loadEarlier()
          .catch((e) => reportError(e, 'Earlier messages'))
          .finally(() => {
            if (earlier) earlier.disabled = false;
          });
      }
    });
    const { form, input } = composer();
    replace(
      main,
      h(
        'header',
        { class: 'messages-header' },
        h('h2', { class: 'messages-title' }, conversationTitle(c, current().people, current().me)),
        c.records
          ? h('span', { class: 'muted' }, 'Kept as records')
          : h('span', { class: 'muted' }, 'End-to-end encrypted'),
        muteButton,
        c.kind === 'room'
          ? h(
              'button',
              {
                type: 'button',
                class: 'button messages-manage',
                onClick: () => void manageRoom(c).catch((e) => reportError(e, 'The room')),
              },
              'Room…',
            )
          : null,
      ),
      h('p', { class: 'muted messages-standing', 'aria-live': 'polite' }),
      scroller,
      form,
    );
    paintMessages();
    input.focus();
  };

  const painters: Record<MessagesPart, () => void> = {
    list: paintList,
    messages: () => paintMessages(),
    messagesToEnd: () => paintMessages(true),
    conversation: paintConversation,
  };
  attach({ paint: (parts) => parts.forEach((p) => painters[p]()) });
  const reload = (): void => {
    loadVault()
      .then(() => {
        paintConversation();
        replace(notifyHost, notificationControls());
      })
      .catch((e) => reportError(e, 'Messages'));
  };
  const stopVault = currentVault.subscribe(reload);
  const onFocus = (): void => void markRead().catch(() => undefined);
  window.addEventListener('focus', onFocus);
  paintList();
  paintConversation();
  reload();
  const selected = current().selected;
  if (selected) open(selected);
  return () => {
    stopVault();
    window.removeEventListener('focus', onFocus);
    shown?.destroy();
    attach(null);
  };
}
