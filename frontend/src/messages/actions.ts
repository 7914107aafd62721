// The messages screen's work with the commands: what it reads and sends, each answer taken in
// as a change of the screen's state, and the mounted view told what to draw again. The state
// stays while the screen is closed, so an event still counts as unread meanwhile.
import { invoke } from '../client';
import { errorText, reportError } from '../errors';
import { newId } from '../ids';
import { confirmDialog, notify, promptDialog, setScreenBadge } from '../shell';
import { currentVault } from '../state';
import type { MessagingConversation } from '../commands.gen';
import { canonicalId, newestSettled, pendingMessage, pendingRef, type Message, type RefChoice } from './model';
import * as S from './state';

// The mounted screen's painters; null while it is closed.
export interface MessagesView {
  list(): void;
  messages(toEnd?: boolean): void;
  conversation(): void;
}

let state: S.MessagesState = S.initialState;
let view: MessagesView | null = null;

// Every change of the state goes through here, so the rail's count never lags it.
function set(next: S.MessagesState): void {
  state = next;
  setScreenBadge('messages', S.unreadTotal(state));
}

export const current = (): S.MessagesState => state;
export const mounted = (): boolean => view !== null;

export function attach(v: MessagesView | null): void {
  view = v;
  updateFocus();
}

export function repaint(what: keyof MessagesView): void {
  view?.[what]();
}


// While a conversation is in view and the window has the focus, notify_focus names it, so its
// messages raise no notification.
let focused: string | null = null;
export function updateFocus(): void {
  const want = view && state.selected && state.vault && document.hasFocus() ? `${state.vault}/${state.selected}` : null;
  if (want === focused) return;
  focused = want;
  const args = want ? { vault: canonicalId(state.vault!), conversation: canonicalId(state.selected!) } : {};
  invoke('notify_focus', args).catch((e) => reportError(e, 'Notifications'));
}

export async function loadVault(): Promise<void> {
  const vault = currentVault.get();
  const info = currentVault.info();
  set(S.vaultShown(state, vault));
  if (!vault) {
    set(S.unlisted(state));
    view?.list();
    view?.conversation();
    return;
  }
  const [conversations, people, servers] = await Promise.all([
    invoke('messages_conversations', { vault }),
    invoke('messages_people', { vault }),
    invoke('servers_list', {}),
  ]);
  if (state.vault !== vault) return;
  set(S.listed(state, conversations, people, S.meOf(servers, info?.server)));
  view?.list();
}

export async function markRead(): Promise<void> {
  const conversation = state.selected;
  const vault = state.vault;
  if (!newestSettled(state.messages) || !vault || !conversation || !document.hasFocus()) return;
  set(S.read(state, conversation));
  view?.list();
  const upTo = S.readMarkDue(state);
  if (!upTo) return;
  await invoke('messages_read', { vault, conversation, upTo });
  set(S.conversationChanged(state, conversation, { readUpTo: upTo }));
}

export async function loadNewest(): Promise<void> {
  const vault = state.vault;
  const conversation = state.selected;
  if (!vault || !conversation) return;
  const page = await invoke('messages_page', { vault, conversation });
  if (state.vault !== vault || state.selected !== conversation) return;
  set(S.newestRead(state, page));
  view?.messages();
  await markRead();
}

export async function loadEarlier(): Promise<void> {
  const oldest = S.oldestSettled(state);
  if (!state.vault || !state.selected || !oldest) return;
  const conversation = state.selected;
  // Earlier pages are the largest the command gives: scrolling back waits on fewer of them.
  const page = await invoke('messages_page', { vault: state.vault, conversation, before: oldest.id, limit: 200 });
  if (state.selected !== conversation) return;
  set(S.earlierRead(state, page));
  view?.messages();
}

export function open(id: string): void {
  set(S.opened(state, id));
  updateFocus();
  view?.list();
  view?.conversation();
  loadNewest().catch((e) => reportError(e, 'Opening the conversation'));
}

export async function send(text: string, refs: RefChoice[] = []): Promise<void> {
  const vault = state.vault;
  const conversation = state.selected;
  if (!vault || !conversation) return;
  const clientId = newId();
  set(S.sending(state, pendingMessage(conversation, state.me ?? '', text, clientId, new Date(), refs.map(pendingRef))));
  view?.messages(true);
  // Shown first, then posted: the post's work must not hold back the frame that shows it.
  await new Promise((painted) => requestAnimationFrame(painted));
  try {
    const answer = await invoke('messages_post', { vault, conversation, clientId, text, refs: refs.map((c) => c.ref) });
    if (state.selected === conversation) set(S.sent(state, clientId, answer));
  } catch (error) {
    if (state.selected === conversation) set(S.notSent(state, clientId, errorText(error)));
    throw error;
  } finally {
    view?.messages();
  }
}

export async function edit(m: Message): Promise<void> {
  const text = await promptDialog({ title: 'Edit the message', label: 'Message', value: m.text, confirm: 'Save' });
  if (text === null || text === m.text || !state.vault) return;
  const answer = await invoke('messages_edit', { vault: state.vault, conversation: m.conversation, message: m.id, text });
  set(S.edited(state, answer));
  view?.messages();
}

export async function del(m: Message): Promise<void> {
  const sure = await confirmDialog({ title: 'Delete the message', message: 'It goes for everyone in the conversation.', confirm: 'Delete', danger: true });
  if (!sure || !state.vault) return;
  await invoke('messages_delete', { vault: state.vault, conversation: m.conversation, message: m.id });
  set(S.deleted(state, m.id));
  view?.messages();
}

export async function direct(user: string): Promise<void> {
  if (!state.vault) return;
  const c = await invoke('messages_direct', { vault: state.vault, user });
  set(S.joined(state, c));
  open(c.id);
}

export async function mute(c: MessagingConversation): Promise<void> {
  if (!state.vault) return;
  await invoke('messages_mute', { vault: state.vault, conversation: c.id, muted: !c.muted });
  set(S.conversationChanged(state, c.id, { muted: !c.muted }));
  view?.conversation();
  view?.list();
}

// After a room was deleted: nothing is open when it was the one open.
export async function roomGone(id: string): Promise<void> {
  if (state.selected === id) set(S.closed(state));
  await loadVault();
  view?.conversation();
}

// The vault's messaging mode. No command reads it back: the conversations show it, or what
// was set here.
const modeSet = new Map<string, 'e2e' | 'records'>();

export const modeOf = (vault: string): 'e2e' | 'records' => modeSet.get(vault) ?? 'e2e';

export async function setMode(vault: string, mode: 'e2e' | 'records'): Promise<void> {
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

// The events of the open vault ---------------------------------------------------------------

const inView = (conversation: unknown): boolean => !!view && S.isOpen(state, conversation);

export function onMessage(e: { vault?: string; conversation?: string; change?: string }): void {
  if (!S.ofVault(state, e.vault)) return;
  if (inView(e.conversation)) {
    loadNewest().catch((err) => reportError(err, 'New messages'));
    return;
  }
  if (typeof e.conversation === 'string') {
    const next = S.arrived(state, e.conversation, e.change ?? 'new');
    if (next !== state) {
      set(next);
      view?.list();
    }
  }
}

// An event that may have brought the open conversation something new.
export function onNewer(e: { vault?: string; conversation?: string }): void {
  if (S.ofVault(state, e.vault) && inView(e.conversation)) loadNewest().catch((err) => reportError(err, 'New messages'));
}

export function onConversation(e: { vault?: string }): void {
  if (S.ofVault(state, e.vault)) loadVault().catch((err) => reportError(err, 'Conversations'));
}

// Read on another device of this user.
export function onRead(e: { vault?: string; conversation?: string }): void {
  if (S.ofVault(state, e.vault) && typeof e.conversation === 'string') {
    set(S.read(state, e.conversation));
    view?.list();
  }
}
