// The messages screen's work with the commands: what it reads and sends, each answer taken in
// as a change of the screen's state through `dispatch`, which draws the mounted view once. The
// state stays while the screen is closed, so an event still counts as unread meanwhile.
import { invoke } from '../client';
import { errorText, reportError } from '../errors';
import { newId } from '../ids';
import { confirmDialog, notify, promptDialog, setScreenBadge } from '../shell';
import { currentVault } from '../state';
import type { MessagingConversation } from '../commands.gen';
import { canonicalId, newestSettled, pendingMessage, pendingRef, type Message, type RefChoice } from './model';
import * as S from './state';

// The mounted screen's painter; absent while it is closed.
export interface MessagesView {
  paint(parts: readonly S.MessagesPart[]): void;
}

// The screen's record, which outlives its view; the view mounted on it; and the conversation
// notify_focus last named.
// `relisting`: the list's read again under way, and whether another is due after it.
const screen: {
  state: S.MessagesState;
  view: MessagesView | null;
  focused: string | null;
  relisting: { again: boolean } | null;
} = {
  state: S.initialState,
  view: null,
  focused: null,
  relisting: null,
};

// Every change of the state goes through here, so the rail's count never lags it.
export function dispatch(action: S.MessagesAction): void {
  const { state, paint } = S.step(screen.state, action);
  screen.state = state;
  setScreenBadge('messages', S.unreadTotal(state));
  if (paint.length) screen.view?.paint(paint);
}

export const current = (): S.MessagesState => screen.state;
export const mounted = (): boolean => screen.view !== null;

export function attach(v: MessagesView | null): void {
  screen.view = v;
  updateFocus();
}

// While a conversation is in view and the window has the focus, notify_focus names it, so its
// messages raise no notification.
export function updateFocus(): void {
  const { state, view } = screen;
  const want = view && state.selected && state.vault && document.hasFocus() ? `${state.vault}/${state.selected}` : null;
  if (want === screen.focused) return;
  screen.focused = want;
  const args = want ? { vault: canonicalId(state.vault!), conversation: canonicalId(state.selected!) } : {};
  invoke('notify_focus', args).catch((e) => reportError(e, 'Notifications'));
}

// `also`: what else the caller's change needs drawn with the list.
export async function loadVault(also: readonly S.MessagesPart[] = []): Promise<void> {
  const vault = currentVault.get();
  const info = currentVault.info();
  dispatch({ type: 'vaultShown', vault });
  if (!vault) return;
  const [conversations, people, servers] = await Promise.all([
    invoke('messages_conversations', { vault }),
    invoke('messages_people', { vault }),
    invoke('servers_list', {}),
  ]);
  if (screen.state.vault !== vault) return;
  dispatch({ type: 'listed', conversations, people, me: S.meOf(servers, info?.server), also });
}

export async function markRead(): Promise<void> {
  const { selected: conversation, vault, messages } = screen.state;
  if (!newestSettled(messages) || !vault || !conversation || !document.hasFocus()) return;
  dispatch({ type: 'read', conversation });
  const upTo = S.readMarkDue(screen.state);
  if (!upTo) return;
  await invoke('messages_read', { vault, conversation, upTo });
  dispatch({ type: 'readMarked', conversation, upTo });
}

export async function loadNewest(): Promise<void> {
  const { vault, selected: conversation } = screen.state;
  if (!vault || !conversation) return;
  const page = await invoke('messages_page', { vault, conversation });
  if (screen.state.vault !== vault || screen.state.selected !== conversation) return;
  dispatch({ type: 'newestRead', page });
  await markRead();
}

export async function loadEarlier(): Promise<void> {
  const { vault, selected: conversation } = screen.state;
  const oldest = S.oldestSettled(screen.state);
  if (!vault || !conversation || !oldest) return;
  // Earlier pages are the largest the command gives: scrolling back waits on fewer of them.
  const page = await invoke('messages_page', { vault, conversation, before: oldest.id, limit: 200 });
  if (screen.state.selected !== conversation) return;
  dispatch({ type: 'earlierRead', page });
}

export function open(id: string): void {
  dispatch({ type: 'opened', id });
  updateFocus();
  loadNewest().catch((e) => reportError(e, 'Opening the conversation'));
}

export async function send(text: string, refs: RefChoice[] = []): Promise<void> {
  const { vault, selected: conversation, me } = screen.state;
  if (!vault || !conversation) return;
  const clientId = newId();
  dispatch({
    type: 'sending',
    pending: pendingMessage(conversation, me ?? '', text, clientId, new Date(), refs.map(pendingRef)),
  });
  // Shown first, then posted: the post's work must not hold back the frame that shows it.
  await new Promise((painted) => requestAnimationFrame(painted));
  let answer;
  try {
    answer = await invoke('messages_post', { vault, conversation, clientId, text, refs: refs.map((c) => c.ref) });
  } catch (error) {
    dispatch({ type: 'notSent', conversation, clientId, reason: errorText(error) });
    throw error;
  }
  dispatch({ type: 'sent', conversation, clientId, answer });
}

export async function edit(m: Message): Promise<void> {
  const text = await promptDialog({ title: 'Edit the message', label: 'Message', value: m.text, confirm: 'Save' });
  const vault = screen.state.vault;
  if (text === null || text === m.text || !vault) return;
  const answer = await invoke('messages_edit', { vault, conversation: m.conversation, message: m.id, text });
  dispatch({ type: 'edited', answer });
}

export async function del(m: Message): Promise<void> {
  const sure = await confirmDialog({
    title: 'Delete the message',
    message: 'It goes for everyone in the conversation.',
    confirm: 'Delete',
    danger: true,
  });
  const vault = screen.state.vault;
  if (!sure || !vault) return;
  await invoke('messages_delete', { vault, conversation: m.conversation, message: m.id });
  dispatch({ type: 'deleted', id: m.id });
}

export async function direct(user: string): Promise<void> {
  const vault = screen.state.vault;
  if (!vault) return;
  const c = await invoke('messages_direct', { vault, user });
  dispatch({ type: 'joined', conversation: c });
  open(c.id);
}

export async function mute(c: MessagingConversation): Promise<void> {
  const vault = screen.state.vault;
  if (!vault) return;
  await invoke('messages_mute', { vault, conversation: c.id, muted: !c.muted });
  dispatch({ type: 'muted', id: c.id, muted: !c.muted });
}

// After a room was deleted: nothing is open when it was the one open.
export async function roomGone(id: string): Promise<void> {
  dispatch({ type: 'closed', id });
  await loadVault(['conversation']);
}

export async function setMode(vault: string, mode: S.VaultMode): Promise<void> {
  const records = mode === 'records';
  const sure = await confirmDialog({
    title: records ? 'Keep conversations as records' : 'Encrypt conversations end to end',
    message: records
      ? 'From now on the server reads every conversation of this vault and keeps a readable copy, and everyone in them is told.'
      : 'New messages can be read only by the people in each conversation. What the server kept so far stays there.',
    confirm: records ? 'Keep as records' : 'Encrypt end to end',
    danger: records,
  });
  if (!sure || screen.state.vault !== vault) return;
  try {
    await invoke('messages_mode_set', { vault, mode });
    dispatch({ type: 'modeSet', vault, mode });
    notify(records ? 'Conversations are kept as records' : 'Conversations are end-to-end encrypted');
    await loadVault(['conversation']);
  } catch (error) {
    reportError(error, 'The messaging mode');
  }
}

// The events of the open vault ---------------------------------------------------------------

const inView = (conversation: unknown): boolean => !!screen.view && S.isOpen(screen.state, conversation);

export function onMessage(e: { vault?: string; conversation?: string; change?: string }): void {
  if (!S.ofVault(screen.state, e.vault)) return;
  if (inView(e.conversation)) {
    loadNewest().catch((err) => reportError(err, 'New messages'));
    return;
  }
  if (typeof e.conversation !== 'string') return;
  dispatch({ type: 'arrived', conversation: e.conversation, change: e.change ?? 'new' });
  if (S.listMisses(screen.state, e.conversation)) relist();
}

// The list read again; a burst of messages of new conversations reads it once more at most.
function relist(): void {
  if (screen.relisting) {
    screen.relisting.again = true;
    return;
  }
  const run = (screen.relisting = { again: false });
  loadVault()
    .catch((err) => reportError(err, 'Conversations'))
    .finally(() => {
      screen.relisting = null;
      if (run.again) relist();
    });
}

// An event that may have brought the open conversation something new.
export function onNewer(e: { vault?: string; conversation?: string }): void {
  if (S.ofVault(screen.state, e.vault) && inView(e.conversation))
    loadNewest().catch((err) => reportError(err, 'New messages'));
}

export function onConversation(e: { vault?: string }): void {
  if (S.ofVault(screen.state, e.vault)) loadVault().catch((err) => reportError(err, 'Conversations'));
}

// Read on another device of this user.
export function onRead(e: { vault?: string; conversation?: string }): void {
  if (S.ofVault(screen.state, e.vault) && typeof e.conversation === 'string')
    dispatch({ type: 'read', conversation: e.conversation });
}
