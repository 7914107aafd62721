// Messages: the open vault's conversations with their unread counts, its people (a direct
// conversation, the safety number), a conversation's pages scrolled back, a message sent shown
// at once and confirmed by the answer, edits with their earlier versions, deletes, read marks.
// What people write is shown as text. While a conversation is in view and the window has the
// focus, notify_focus names it, so its messages raise no notification.
import './messages.css';
import { invoke, onEvent } from '../client';
import { h, replace, type Child } from '../dom';
import { errorText, reportError } from '../errors';
import { icons } from '../icons';
import { matchesKey } from '../keys';
import { loadQr } from '../lazy';
import { confirmDialog, notify, openDialog, pickDialog, promptDialog, registerScreen } from '../shell';
import { newId } from '../ids';
import { openPage } from '../navigation';
import { currentVault } from '../state';
import {
  canonicalId,
  confirmSent,
  conversationTitle,
  digitGroups,
  failSent,
  merge,
  newestSettled,
  pendingMessage,
  pendingRef,
  personName,
  prependOlder,
  remove,
  refLabel,
  replaceNewest,
  vaultMode,
  type Conversation,
  type Message,
  type Person,
  type Ref,
  type RefChoice,
} from './model';
import { WindowedList } from './list';
import { maxRefs, pickRef } from './refs';

interface PageAnswer {
  e2e: string;
  messages: Message[];
  more: boolean;
  offline: boolean;
}

interface Safety {
  user: string;
  known: boolean;
  digits?: string;
  groups?: string[];
  qrPng?: string;
  identityPub?: string | null;
  verified: boolean;
}

const state = {
  vault: null as string | null,
  me: null as string | null,
  conversations: [] as Conversation[],
  people: [] as Person[],
  selected: null as string | null,
  messages: [] as Message[],
  more: false,
  standing: 'ready',
  unread: new Map<string, number>(),
};

let view: { list(): void; messages(toEnd?: boolean): void; conversation(): void } | null = null;


// Focus ------------------------------------------------------------------------------------

let focused: string | null = null;
function updateFocus(): void {
  const want = view && state.selected && state.vault && document.hasFocus() ? `${state.vault}/${state.selected}` : null;
  if (want === focused) return;
  focused = want;
  const args = want ? { vault: canonicalId(state.vault!), conversation: canonicalId(state.selected!) } : {};
  invoke('notify_focus', args).catch((e) => reportError(e, 'Notifications'));
}
window.addEventListener('focus', updateFocus);
window.addEventListener('blur', updateFocus);

// Loading ----------------------------------------------------------------------------------

async function loadVault(): Promise<void> {
  const vault = currentVault.get();
  const info = currentVault.info();
  if (vault !== state.vault) {
    state.vault = vault;
    state.selected = null;
    state.messages = [];
    state.unread.clear();
  }
  if (!vault) {
    state.conversations = [];
    state.people = [];
    view?.list();
    view?.conversation();
    return;
  }
  const [conversations, people, servers] = await Promise.all([
    invoke<Conversation[]>('messages_conversations', { vault }),
    invoke<Person[]>('messages_people', { vault }),
    invoke<{ url: string; serverId: string; username: string }[]>('servers_list', {}),
  ]);
  if (state.vault !== vault) return;
  const server = servers.find((s) => info && s.url.replace(/\/+$/, '') === info.server.replace(/\/+$/, '')) ?? servers[0];
  state.me = server ? `${server.username}@${server.serverId}` : null;
  state.conversations = conversations;
  state.people = people;
  for (const c of conversations) if (typeof c.unread === 'number') state.unread.set(canonicalId(c.id), c.unread);
  view?.list();
}

async function markRead(): Promise<void> {
  const newest = newestSettled(state.messages);
  if (!newest || !state.vault || !state.selected || !document.hasFocus()) return;
  state.unread.delete(canonicalId(state.selected));
  view?.list();
  const c = state.conversations.find((x) => x.id === state.selected);
  if (c?.readUpTo && canonicalId(c.readUpTo) >= canonicalId(newest.id)) return;
  await invoke('messages_read', { vault: state.vault, conversation: state.selected, upTo: newest.id });
  if (c) c.readUpTo = newest.id;
}

async function loadNewest(): Promise<void> {
  const vault = state.vault;
  const conversation = state.selected;
  if (!vault || !conversation) return;
  const page = await invoke<PageAnswer>('messages_page', { vault, conversation });
  if (state.vault !== vault || state.selected !== conversation) return;
  const hadOlder = state.messages.some((m) => !m.pending && !m.failed);
  state.messages = replaceNewest(state.messages, page.messages);
  if (!hadOlder) state.more = page.more;
  state.standing = page.offline ? 'offline' : page.e2e;
  view?.messages();
  await markRead();
}

async function loadEarlier(): Promise<void> {
  const oldest = state.messages.find((m) => !m.pending && !m.failed);
  if (!state.vault || !state.selected || !oldest) return;
  const conversation = state.selected;
  // Earlier pages are the largest the command gives: scrolling back waits on fewer of them.
  const page = await invoke<PageAnswer>('messages_page', { vault: state.vault, conversation, before: oldest.id, limit: 200 });
  if (state.selected !== conversation) return;
  state.messages = prependOlder(page.messages, state.messages);
  state.more = page.more;
  view?.messages();
}

function open(id: string): void {
  state.selected = id;
  state.messages = [];
  state.more = false;
  state.standing = 'ready';
  updateFocus();
  view?.list();
  view?.conversation();
  loadNewest().catch((e) => reportError(e, 'Opening the conversation'));
}

// Acting -----------------------------------------------------------------------------------

async function send(text: string, refs: RefChoice[] = []): Promise<void> {
  const vault = state.vault;
  const conversation = state.selected;
  if (!vault || !conversation) return;
  const clientId = newId();
  state.messages = merge(state.messages, [pendingMessage(conversation, state.me ?? '', text, clientId, new Date(), refs.map(pendingRef))]);
  view?.messages(true);
  // Shown first, then posted: the post's work must not hold back the frame that shows it.
  await new Promise((painted) => requestAnimationFrame(painted));
  try {
    const answer = await invoke<Message>('messages_post', { vault, conversation, clientId, text, refs: refs.map((c) => c.ref) });
    if (state.selected === conversation) state.messages = confirmSent(state.messages, clientId, answer);
  } catch (error) {
    if (state.selected === conversation) state.messages = failSent(state.messages, clientId, errorText(error));
    throw error;
  } finally {
    view?.messages();
  }
}

async function edit(m: Message): Promise<void> {
  const text = await promptDialog({ title: 'Edit the message', label: 'Message', value: m.text, confirm: 'Save' });
  if (text === null || text === m.text || !state.vault) return;
  const answer = await invoke<Message>('messages_edit', { vault: state.vault, conversation: m.conversation, message: m.id, text });
  state.messages = merge(state.messages, [answer]);
  view?.messages();
}

async function del(m: Message): Promise<void> {
  const sure = await confirmDialog({ title: 'Delete the message', message: 'It goes for everyone in the conversation.', confirm: 'Delete', danger: true });
  if (!sure || !state.vault) return;
  await invoke('messages_delete', { vault: state.vault, conversation: m.conversation, message: m.id });
  state.messages = remove(state.messages, m.id);
  view?.messages();
}

async function history(m: Message): Promise<void> {
  if (!state.vault) return;
  const versions = await invoke<Message[]>('messages_history', { vault: state.vault, conversation: m.conversation, message: m.id });
  await openDialog<void>(
    'Earlier versions',
    ({ body, close }) => {
      body.append(
        h(
          'ol',
          { class: 'list messages-history' },
          versions.length ? versions.map((v) => h('li', null, h('span', { class: 'grow' }, v.text), h('span', { class: 'muted' }, when(v.editedAt ?? v.at)))) : h('li', { class: 'muted' }, 'No earlier versions'),
        ),
        h('div', { class: 'dialog-actions' }, h('button', { type: 'button', class: 'button primary', onClick: () => close() }, 'Close')),
      );
    },
    undefined,
  );
}

async function direct(p: Person): Promise<void> {
  if (!state.vault) return;
  const c = await invoke<Conversation>('messages_direct', { vault: state.vault, user: p.user });
  if (!state.conversations.some((x) => x.id === c.id)) state.conversations.push(c);
  open(c.id);
}

// Their code read from an image (a photo or a screenshot of their screen), picked, pasted or
// dropped, and compared by messages_verify, which marks them verified when it matches.
function compareByCode(vault: string, p: Person, verified: () => Promise<void>): HTMLElement {
  const result = h('p', { class: 'messages-qr-result', role: 'status', 'aria-live': 'polite' });
  const file = h('input', { type: 'file', accept: 'image/*', class: 'messages-qr-file', 'aria-label': 'An image of their code', tabindex: -1 });
  const pick = h('button', { type: 'button', class: 'button messages-qr-read' }, 'Read their code from an image…');
  const box = h('div', { class: 'messages-qr-reader' }, pick, file, result);
  const say = (state: string, text: string): void => {
    box.dataset.state = state;
    result.textContent = text;
  };
  const read = async (image: Blob): Promise<void> => {
    say('reading', 'Reading the code…');
    const scanned = await (await loadQr()).decode(image);
    if (!scanned) return say('failed', 'No QR code could be read in that image.');
    try {
      await invoke('messages_verify', { vault, user: p.user, scanned });
    } catch (error) {
      return say('failed', errorText(error));
    }
    await verified();
  };
  const take = (image: Blob | null | undefined): void => {
    if (image) read(image).catch((e) => say('failed', errorText(e)));
  };
  pick.addEventListener('click', () => file.click());
  file.addEventListener('change', () => {
    take(file.files?.[0]);
    file.value = '';
  });
  box.addEventListener('paste', (e) => take([...(e.clipboardData?.files ?? [])].find((f) => f.type.startsWith('image/'))));
  box.addEventListener('dragover', (e) => e.preventDefault());
  box.addEventListener('drop', (e) => {
    e.preventDefault();
    take([...(e.dataTransfer?.files ?? [])].find((f) => f.type.startsWith('image/')));
  });
  return box;
}

async function safety(p: Person): Promise<void> {
  const vault = state.vault;
  if (!vault) return;
  let shown = await invoke<Safety>('messages_safety', { vault, user: p.user });
  await openDialog<void>(
    `Safety number · ${personName(p.user, state.people)}`,
    ({ body, close }) => {
      const paint = (): void => {
        const verify = h('button', { type: 'button', class: 'button primary' }, shown.verified ? 'Mark as not verified' : 'Mark as verified');
        verify.addEventListener('click', () => {
          verify.disabled = true;
          // Marked for the key the user compared: a key changed since then refuses the mark.
          const args = !shown.verified && shown.identityPub ? { identityPub: shown.identityPub } : {};
          invoke('messages_verify', { vault, user: p.user, verified: !shown.verified, ...args })
            .then(() => invoke<Safety>('messages_safety', { vault, user: p.user }))
            .then((next) => {
              shown = next;
              paint();
            })
            .catch((e) => {
              verify.disabled = false;
              reportError(e, 'Verifying');
            });
        });
        replace(
          body,
          shown.known && shown.digits
            ? [
                h('p', null, 'Compare these numbers with the ones on the other person’s device, or scan each other’s code. If they match, your conversation is with them and nobody in between.'),
                h(
                  'div',
                  { class: 'messages-safety-compare' },
                  h('div', { class: 'messages-safety-digits', 'aria-label': 'Safety number' }, digitGroups(shown.digits, shown.groups).map((g) => h('span', null, g))),
                  h(
                    'div',
                    { class: 'messages-qr-compare' },
                    shown.qrPng ? h('img', { class: 'qr', alt: 'Safety number as a QR code', src: `data:image/png;base64,${shown.qrPng}` }) : null,
                    compareByCode(vault, p, () =>
                      invoke<Safety>('messages_safety', { vault, user: p.user }).then((next) => {
                        shown = next;
                        paint();
                      }),
                    ),
                  ),
                ),
                h('p', { class: shown.verified ? 'messages-verified' : 'muted', dataset: { verified: String(shown.verified) } }, shown.verified ? 'Verified' : 'Not verified'),
              ]
            : h('p', { class: 'muted' }, 'No key of this person is known yet: exchange a message first.'),
          h('div', { class: 'dialog-actions' }, shown.known ? verify : null, h('button', { type: 'button', class: 'button', onClick: () => close() }, 'Close')),
        );
      };
      paint();
    },
    undefined,
  );
}

// Rooms ------------------------------------------------------------------------------------

function peoplePicker(choices: Person[]): { el: HTMLElement; chosen(): string[] } {
  const boxes = choices.map((p) => ({ p, box: h('input', { type: 'checkbox', value: p.user }) }));
  return {
    el: h(
      'fieldset',
      { class: 'messages-picker' },
      h('legend', { class: 'label' }, 'People'),
      boxes.length ? boxes.map(({ p, box }) => h('label', { class: 'choice' }, box, ` ${personName(p.user, state.people)}`)) : h('p', { class: 'muted' }, 'Nobody else is in this vault.'),
    ),
    chosen: () => boxes.filter(({ box }) => box.checked).map(({ p }) => p.user),
  };
}

async function newRoom(): Promise<void> {
  const vault = state.vault;
  if (!vault) return;
  const made = await openDialog<Conversation | null>(
    'New room',
    ({ body, close }) => {
      const title = h('input', { class: 'input', type: 'text', name: 'title', 'aria-label': 'Title', placeholder: 'Title', autofocus: true });
      const picker = peoplePicker(state.people.filter((p) => p.user !== state.me));
      const problem = h('p', { class: 'error-text', role: 'alert' });
      const form = h(
        'form',
        null,
        h('label', { class: 'label' }, 'Title', title),
        picker.el,
        h('p', { class: 'hint' }, 'People who join later see the room from when they join.'),
        problem,
        h('div', { class: 'dialog-actions' }, h('button', { type: 'button', class: 'button', onClick: () => close(null) }, 'Cancel'), h('button', { type: 'submit', class: 'button primary' }, 'Create')),
      );
      form.addEventListener('submit', (e) => {
        e.preventDefault();
        const members = picker.chosen();
        if (!title.value.trim()) return void (problem.textContent = 'Give the room a title.');
        if (!members.length) return void (problem.textContent = 'Pick at least one person.');
        invoke<Conversation>('messages_room_create', { vault, title: title.value.trim(), members, history: 'from_now' }).then(close, (err) => {
          problem.textContent = errorText(err);
        });
      });
      body.append(form);
    },
    null,
  );
  if (!made) return;
  await loadVault();
  open(made.id);
}

async function manageRoom(c: Conversation): Promise<void> {
  const vault = state.vault;
  if (!vault) return;
  const args = { vault, conversation: c.id };
  await openDialog<void>(
    `Room · ${c.title}`,
    ({ body, close }) => {
      const problem = h('p', { class: 'error-text', role: 'alert' });
      const run = (work: Promise<unknown>): void => {
        problem.textContent = '';
        work
          .then(() => loadVault())
          .then(() => {
            const now = state.conversations.find((x) => x.id === c.id);
            if (now) Object.assign(c, now);
            paint();
            view?.conversation();
          })
          .catch((err) => (problem.textContent = errorText(err)));
      };
      const paint = (): void => {
        // The heading is the dialog's own, outside the body: it follows a rename too.
        const heading = body.parentElement?.querySelector('.dialog-title');
        if (heading) heading.textContent = `Room · ${c.title}`;
        const title = h('input', { class: 'input', type: 'text', value: c.title, 'aria-label': 'Title' });
        const rename = h('form', { class: 'row' }, title, h('button', { type: 'submit', class: 'button' }, 'Rename'));
        rename.addEventListener('submit', (e) => {
          e.preventDefault();
          if (title.value.trim() && title.value.trim() !== c.title) run(invoke('messages_room_rename', { ...args, title: title.value.trim() }));
        });
        const members = h(
          'ul',
          { class: 'list messages-members' },
          c.members.map((m) => {
            const role = h('select', { class: 'input input-small', 'aria-label': `Role of ${personName(m.user, state.people)}` }, h('option', { value: 'admin' }, 'Admin'), h('option', { value: 'member' }, 'Member'));
            role.value = m.role === 'admin' ? 'admin' : 'member';
            role.addEventListener('change', () => run(invoke('messages_room_role', { ...args, user: m.user, role: role.value })));
            return h(
              'li',
              { dataset: { user: m.user } },
              h('span', { class: 'grow' }, m.user === state.me ? 'You' : personName(m.user, state.people)),
              role,
              m.user === state.me ? null : h('button', { type: 'button', class: 'button input-small', onClick: () => run(invoke('messages_room_remove', { ...args, user: m.user })) }, 'Remove'),
            );
          }),
        );
        const outside = state.people.filter((p) => !c.members.some((m) => m.user === p.user));
        const picker = peoplePicker(outside);
        const add = h('button', { type: 'button', class: 'button' }, 'Add');
        add.addEventListener('click', () => {
          const users = picker.chosen();
          if (users.length) run(invoke('messages_room_add', { ...args, users, history: 'from_now' }));
        });
        const remove = h('button', { type: 'button', class: 'button danger' }, 'Delete the room');
        remove.addEventListener('click', () => {
          void confirmDialog({ title: 'Delete the room', message: `“${c.title}” and its messages go for everyone in it.`, confirm: 'Delete', danger: true }).then((sure) => {
            if (!sure) return;
            invoke('messages_room_delete', args).then(
              () => {
                if (state.selected === c.id) state.selected = null;
                close();
                return loadVault().then(() => view?.conversation());
              },
              (err) => (problem.textContent = errorText(err)),
            );
          });
        });
        replace(
          body,
          rename,
          h('h3', null, 'Members'),
          members,
          outside.length ? [picker.el, add] : null,
          problem,
          h('div', { class: 'dialog-actions' }, remove, h('button', { type: 'button', class: 'button primary', onClick: () => close() }, 'Close')),
        );
      };
      paint();
    },
    undefined,
    { wide: true },
  );
}

// The vault's messaging mode --------------------------------------------------------------

const modeSet = new Map<string, 'e2e' | 'records'>();

async function setMode(vault: string, mode: 'e2e' | 'records'): Promise<void> {
  const records = mode === 'records';
  const sure = await confirmDialog({
    title: records ? 'Keep conversations as records' : 'Encrypt conversations end to end',
    message: records
      ? 'From now on the server reads every conversation of this vault and keeps a readable copy, and everyone in them is told.'
      : 'New messages can be read only by the people in each conversation. What the server kept so far stays there.',
    confirm: records ? 'Keep as records' : 'Encrypt end to end',
    danger: records,
  });
  if (!sure || state.vault !== vault) return;
  try {
    await invoke('messages_mode_set', { vault, mode });
    modeSet.set(vault, mode);
    notify(records ? 'Conversations are kept as records' : 'Conversations are end-to-end encrypted');
    await loadVault();
    view?.conversation();
  } catch (error) {
    reportError(error, 'The messaging mode');
  }
}

// Notifications ----------------------------------------------------------------------------

function notificationControls(): HTMLElement {
  const level = h('select', { class: 'input input-small messages-level', 'aria-label': 'Notify me of' }, h('option', { value: 'all' }, 'Every message'), h('option', { value: 'mentions' }, 'Mentions and direct messages'), h('option', { value: 'none' }, 'Nothing'));
  const push = h('p', { class: 'muted messages-push' });
  const vault = state.vault;
  if (vault) {
    invoke<{ level: string }>('notify_level_get', { vault }).then(
      (got) => (level.value = got.level),
      (e) => reportError(e, 'Notifications'),
    );
    level.addEventListener('change', () => {
      invoke('notify_level_set', { vault, level: level.value }).catch((e) => reportError(e, 'Notifications'));
    });
  } else {
    level.disabled = true;
  }
  invoke<{ available: boolean; transport?: string; servers?: { name: string; registered?: boolean; error?: string }[] }>('push_status', {}).then(
    (s) => {
      const servers = (s.servers ?? []).map((x) => `${x.name}: ${x.error ? `not registered (${x.error})` : x.registered ? 'registered' : 'not registered'}`);
      push.textContent = s.available ? `Push through ${s.transport ?? '?'}${servers.length ? ` · ${servers.join(' · ')}` : ''}` : 'No push on this device: notifications come while the program runs.';
    },
    () => (push.textContent = ''),
  );
  return h('div', { class: 'messages-notify' }, h('label', { class: 'label' }, 'Notify me of', level), push);
}

function openRef(r: Ref): void {
  if (r.unavailable || !r.path || !r.vault) return;
  openPage({ vault: r.vault, path: r.path, line: typeof r.line === 'number' ? r.line : undefined });
}

// Events -----------------------------------------------------------------------------------

function forThisVault(e: { vault?: string }): boolean {
  return !!state.vault && typeof e.vault === 'string' && canonicalId(e.vault) === canonicalId(state.vault);
}

const inView = (conversation: unknown): boolean =>
  !!view && !!state.selected && typeof conversation === 'string' && canonicalId(conversation) === canonicalId(state.selected);

onEvent('message', (e: { vault?: string; conversation?: string; id?: string; change?: string }) => {
  if (!forThisVault(e)) return;
  if (inView(e.conversation)) {
    loadNewest().catch((err) => reportError(err, 'New messages'));
    return;
  }
  // A new message ("new"), not an edit or a delete, counts as unread.
  if (typeof e.conversation === 'string' && (e.change ?? 'new') === 'new') {
    const key = canonicalId(e.conversation);
    state.unread.set(key, (state.unread.get(key) ?? 0) + 1);
    view?.list();
  }
});
onEvent('mls', (e: { vault?: string; conversation?: string }) => {
  if (forThisVault(e) && inView(e.conversation)) loadNewest().catch((err) => reportError(err, 'New messages'));
});
onEvent('conversation', (e: { vault?: string }) => {
  if (forThisVault(e)) loadVault().catch((err) => reportError(err, 'Conversations'));
});
onEvent('read', (e: { vault?: string; conversation?: string }) => {
  // Read on another device of this user.
  if (forThisVault(e) && typeof e.conversation === 'string') {
    state.unread.delete(canonicalId(e.conversation));
    view?.list();
  }
});
onEvent('notify', (e: { vault?: string; conversation?: string }) => {
  if (forThisVault(e) && inView(e.conversation)) loadNewest().catch((err) => reportError(err, 'New messages'));
});

// Painting ---------------------------------------------------------------------------------

// One formatter for every message: making one per call costs more than the rest of a message.
const stamp = new Intl.DateTimeFormat(undefined, { dateStyle: 'short', timeStyle: 'short' });

function when(at: string | undefined): string {
  if (!at) return '';
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? at : stamp.format(d);
}

function refChip(r: Ref): HTMLElement {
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
  const mine = !!state.me && m.sender === state.me;
  const status: Child = m.pending
    ? h('span', { class: 'muted messages-status' }, 'Sending…')
    : m.failed
      ? h('span', { class: 'error-text messages-status' }, `Not sent: ${m.failed}`)
      : null;
  return h(
    'li',
    { class: mine ? 'messages-item messages-mine' : 'messages-item', dataset: { message: m.id, state: m.pending ? 'pending' : m.failed ? 'failed' : 'sent' } },
    h(
      'div',
      { class: 'messages-meta' },
      h('strong', null, mine ? 'You' : personName(m.sender, state.people)),
      h('span', { class: 'muted' }, when(m.at)),
      m.editedAt ? h('button', { type: 'button', class: 'link-text messages-edited', onClick: () => void history(m).catch((e) => reportError(e, 'Earlier versions')) }, '(edited)') : null,
      status,
    ),
    m.unreadable ? h('p', { class: 'muted' }, 'This message cannot be read on this device.') : m.notice ? h('p', { class: 'muted' }, m.notice) : h('p', { class: 'messages-text' }, m.text),
    m.refs?.length ? h('div', { class: 'messages-refs' }, m.refs.map(refChip)) : null,
    mine && !m.pending && !m.failed
      ? h(
          'div',
          { class: 'messages-actions' },
          h('button', { type: 'button', class: 'button input-small', onClick: () => void edit(m).catch((e) => reportError(e, 'Editing')) }, 'Edit'),
          h('button', { type: 'button', class: 'button input-small', onClick: () => void del(m).catch((e) => reportError(e, 'Deleting')) }, 'Delete'),
        )
      : null,
  );
}

function mount(el: HTMLElement): () => void {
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
      h('aside', { class: 'messages-side' }, h('h1', { class: 'screen-title' }, 'Messages'), h('h2', null, 'Conversations'), list, newRoomButton, h('h2', null, 'People'), people, h('h2', null, 'Notifications'), notifyHost, h('h2', null, 'Messaging mode'), modeHost),
      main,
    ),
  );
  let scroller: HTMLElement | null = null;
  let shown: WindowedList<Message> | null = null;
  let empty: HTMLElement | null = null;
  let earlier: HTMLButtonElement | null = null;

  const paintMode = (): void => {
    const vault = state.vault;
    if (!vault) return replace(modeHost);
    // No command reads the mode back: the conversations show it, or what was set here.
    const mode = state.conversations.length ? vaultMode(state.conversations) : (modeSet.get(vault) ?? 'e2e');
    const pick = h('select', { class: 'input input-small messages-mode-pick', 'aria-label': 'Messaging mode' }, h('option', { value: 'e2e' }, 'End-to-end encrypted'), h('option', { value: 'records' }, 'Kept as records'));
    pick.value = mode;
    pick.addEventListener('change', () => void setMode(vault, pick.value as 'e2e' | 'records').finally(paintMode));
    replace(
      modeHost,
      h('label', { class: 'label' }, 'Conversations of this vault', pick),
      h('p', { class: 'muted hint messages-mode-now', dataset: { mode } }, mode === 'records' ? 'The server reads the conversations and keeps a readable copy.' : 'Only the people in a conversation can read it.'),
    );
  };

  const paintList = (): void => {
    paintMode();
    replace(
      list,
      state.conversations.length
        ? state.conversations.map((c) => {
            const unread = state.unread.get(canonicalId(c.id)) ?? 0;
            return h(
              'li',
              null,
              h(
                'button',
                { type: 'button', class: 'messages-conversation', 'aria-current': c.id === state.selected ? 'true' : undefined, dataset: { conversation: c.id }, onClick: () => open(c.id) },
                h('span', { class: 'grow' }, conversationTitle(c, state.people, state.me)),
                c.muted ? h('span', { class: 'muted' }, 'muted') : null,
                unread ? h('span', { class: 'messages-unread', 'aria-label': `${unread} unread` }, String(unread)) : null,
              ),
            );
          })
        : h('li', { class: 'muted' }, state.vault ? 'No conversations yet' : 'Open a vault first'),
    );
    replace(
      people,
      state.people.map((p) =>
        h(
          'li',
          { dataset: { user: p.user } },
          h('span', { class: 'grow' }, p.user === state.me ? `${personName(p.user, state.people)} (you)` : personName(p.user, state.people)),
          h('button', { type: 'button', class: 'button input-small messages-direct', onClick: () => void direct(p).catch((e) => reportError(e, 'Direct conversation')) }, 'Message'),
          p.user === state.me ? null : h('button', { type: 'button', class: 'button input-small messages-safety', onClick: () => void safety(p).catch((e) => reportError(e, 'Safety number')) }, 'Safety number'),
        ),
      ),
    );
  };

  const paintMessages = (toEnd = false): void => {
    if (!shown || !scroller) return;
    // Earlier messages put in above keep the view where it was; new ones at the end follow.
    shown.set(state.messages, toEnd || shown.atEnd() ? 'end' : 'anchor');
    if (empty) empty.hidden = state.messages.length > 0;
    if (earlier) earlier.hidden = !state.more;
    const standing = main.querySelector('.messages-standing');
    if (standing) standing.textContent = state.standing === 'waiting' ? 'Waiting to be let into this conversation…' : state.standing === 'removed' ? 'You are no longer in this conversation.' : state.standing === 'offline' ? 'Offline: showing what this device has.' : '';
  };

  const paintConversation = (): void => {
    const c = state.conversations.find((x) => x.id === state.selected);
    if (!c) {
      scroller = shown = empty = earlier = null;
      replace(main, h('div', { class: 'page-pad muted' }, 'Pick a conversation, or a person to message.'));
      return;
    }
    const mute = h('button', { type: 'button', class: 'button', 'aria-pressed': c.muted ? 'true' : 'false' }, c.muted ? 'Unmute' : 'Mute');
    mute.addEventListener('click', () => {
      invoke('messages_mute', { vault: state.vault, conversation: c.id, muted: !c.muted }).then(
        () => {
          c.muted = !c.muted;
          paintConversation();
          paintList();
        },
        (e) => reportError(e, 'Muting'),
      );
    });
    earlier = h('button', { type: 'button', class: 'button messages-earlier', hidden: true }, 'Show earlier messages');
    earlier.addEventListener('click', () => void loadEarlier().catch((e) => reportError(e, 'Earlier messages')));
    const items = h('ol', { class: 'messages-items' });
    empty = h('p', { class: 'muted messages-empty' }, 'No messages yet');
    scroller = h('div', { class: 'messages-scroll', role: 'log', 'aria-label': 'Messages' }, earlier, empty, items);
    shown = new WindowedList<Message>(scroller, items, { key: messageKey, render: messageItem, estimate: 72, overscan: 800 });
    scroller.addEventListener('scroll', () => {
      // Earlier pages come while there is still some way to scroll.
      if (scroller!.scrollTop < scroller!.clientHeight * 2 && state.more && earlier && !earlier.disabled) {
        earlier.disabled = true;
        loadEarlier()
          .catch((e) => reportError(e, 'Earlier messages'))
          .finally(() => {
            if (earlier) earlier.disabled = false;
          });
      }
    });
    const input = h('textarea', { class: 'input messages-input', rows: 2, placeholder: 'Write a message (Enter sends)', 'aria-label': 'Message' });
    const chosen: RefChoice[] = [];
    const chips = h('ul', { class: 'messages-compose-refs', 'aria-label': 'Referred to' });
    const paintChips = (): void =>
      replace(
        chips,
        chosen.map((c, i) =>
          h(
            'li',
            { class: 'messages-compose-ref', dataset: { ref: c.id } },
            h('span', { class: 'muted' }, `${c.hint.split(' · ')[0]}: `),
            c.title,
            h('button', { type: 'button', class: 'icon-button', 'aria-label': `Remove ${c.title}`, onClick: () => (chosen.splice(i, 1), paintChips(), input.focus()) }, '×'),
          ),
        ),
      );
    const refer = async (): Promise<void> => {
      if (!state.vault) return;
      if (chosen.length >= maxRefs) return notify(`A message carries at most ${maxRefs} references.`);
      const picked = await pickRef(state.vault, chosen);
      if (picked) {
        chosen.push(picked);
        paintChips();
      }
      input.focus();
    };
    const referKeys = 'Mod-Shift-a';
    const referButton = h('button', { type: 'button', class: 'button messages-refer', title: 'Refer to a page, task, event or file (Ctrl+Shift+A)', 'aria-keyshortcuts': 'Control+Shift+A' }, 'Refer…');
    referButton.addEventListener('click', () => void refer().catch((e) => reportError(e, 'Referring')));
    const submit = (): void => {
      const text = input.value.trim();
      if (!text && !chosen.length) return;
      input.value = '';
      const refs = chosen.splice(0);
      paintChips();
      send(text, refs).catch((e) => reportError(e, 'Sending'));
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
        e.preventDefault();
        submit();
      } else if (matchesKey(e, referKeys)) {
        e.preventDefault();
        void refer().catch((err) => reportError(err, 'Referring'));
      }
    });
    const form = h(
      'form',
      { class: 'messages-composer', onSubmit: (e: Event) => (e.preventDefault(), submit()) },
      h('div', { class: 'messages-compose-box' }, chips, input),
      referButton,
      h('button', { type: 'submit', class: 'button primary messages-send' }, 'Send'),
    );
    replace(
      main,
      h(
        'header',
        { class: 'messages-header' },
        h('h2', { class: 'messages-title' }, conversationTitle(c, state.people, state.me)),
        c.records ? h('span', { class: 'muted' }, 'Kept as records') : h('span', { class: 'muted' }, 'End-to-end encrypted'),
        mute,
        c.kind === 'room' ? h('button', { type: 'button', class: 'button messages-manage', onClick: () => void manageRoom(c).catch((e) => reportError(e, 'The room')) }, 'Room…') : null,
      ),
      h('p', { class: 'muted messages-standing', 'aria-live': 'polite' }),
      scroller,
      form,
    );
    paintMessages();
    input.focus();
  };

  view = { list: paintList, messages: paintMessages, conversation: paintConversation };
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
  if (state.selected) open(state.selected);
  return () => {
    stopVault();
    window.removeEventListener('focus', onFocus);
    view = null;
    updateFocus();
  };
}

registerScreen({ id: 'messages', title: 'Messages', icon: icons.messages, keys: 'Mod-7', order: 70, mount });
