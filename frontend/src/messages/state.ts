// What the messages screen holds, as a record, and the changes made to it: each change answers
// a new record and leaves the one it was given as it was, so the view can be drawn from any.
import type { MessagePage, MessageView, MessagingConversation, MessagingPerson, ServerSummary } from '../commands.gen';
import {
  canonicalId,
  confirmSent,
  failSent,
  merge,
  newestSettled,
  prependOlder,
  remove,
  replaceNewest,
  type Message,
} from './model';

// How the open conversation stands: "ready", "waiting" and "removed" as the commands say it
// (an end-to-end state), or "offline" when the page came from this device alone.
export type Standing = MessagePage['e2e'] | 'offline';

export interface MessagesState {
  vault: string | null;
  me: string | null; // user@server of this device's account on the vault's server
  conversations: MessagingConversation[];
  people: MessagingPerson[];
  peopleOf: string | null; // the vault `people` was read for: null before the first read
  selected: string | null;
  messages: Message[]; // the open conversation's, oldest first
  more: boolean; // earlier pages to read
  standing: Standing;
  unread: ReadonlyMap<string, number>; // by canonical conversation id
  // The messaging mode set here, by vault: no command reads it back.
  modes: ReadonlyMap<string, VaultMode>;
}

export type VaultMode = 'e2e' | 'records';

export const initialState: MessagesState = {
  vault: null,
  me: null,
  conversations: [],
  people: [],
  peopleOf: null,
  selected: null,
  messages: [],
  more: false,
  standing: 'ready',
  unread: new Map(),
  modes: new Map(),
};

// The current vault: another one starts with nothing open and nothing unread.
export function vaultShown(s: MessagesState, vault: string | null): MessagesState {
  if (vault === s.vault) return s;
  return { ...s, vault, selected: null, messages: [], unread: new Map() };
}

// Whether the people listed are the current vault's: not before its first read, nor while
// another vault's are still shown.
export const peopleRead = (s: MessagesState): boolean => s.vault !== null && s.peopleOf === s.vault;

// The account that is "me" in the vault's conversations: the one on the vault's server, or the
// first when none is.
export function meOf(
  servers: Pick<ServerSummary, 'url' | 'serverId' | 'username'>[],
  vaultServer: string | undefined,
): string | null {
  const trim = (url: string): string => url.replace(/\/+$/, '');
  const server = servers.find((x) => vaultServer !== undefined && trim(x.url) === trim(vaultServer)) ?? servers[0];
  return server ? `${server.username}@${server.serverId}` : null;
}

// The vault's conversations and people as read; the counts they carry are the unread ones.
export function listed(
  s: MessagesState,
  conversations: MessagingConversation[],
  people: MessagingPerson[],
  me: string | null,
): MessagesState {
  const unread = new Map(s.unread);
  for (const c of conversations) if (typeof c.unread === 'number') unread.set(canonicalId(c.id), c.unread);
  return { ...s, conversations, people, peopleOf: s.vault, me, unread };
}

// No vault open: nothing to list.
export function unlisted(s: MessagesState): MessagesState {
  return { ...s, conversations: [], people: [], peopleOf: null };
}

export function opened(s: MessagesState, id: string): MessagesState {
  return { ...s, selected: id, messages: [], more: false, standing: 'ready' };
}

export function closed(s: MessagesState): MessagesState {
  return { ...s, selected: null };
}

export function isOpen(s: MessagesState, conversation: unknown): boolean {
  return !!s.selected && typeof conversation === 'string' && canonicalId(conversation) === canonicalId(s.selected);
}

export function ofVault(s: MessagesState, vault: unknown): boolean {
  return !!s.vault && typeof vault === 'string' && canonicalId(vault) === canonicalId(s.vault);
}

// The newest page read again: once earlier pages were read, whether there are more is theirs to
// say, unless this page holds the whole conversation.
export function newestRead(s: MessagesState, page: MessagePage): MessagesState {
  const hadOlder = s.messages.some((m) => !m.pending && !m.failed);
  return {
    ...s,
    messages: replaceNewest(s.messages, page.messages, !page.more),
    more: hadOlder && page.more ? s.more : page.more,
    standing: page.offline ? 'offline' : page.e2e,
  };
}

export function earlierRead(s: MessagesState, page: MessagePage): MessagesState {
  return { ...s, messages: prependOlder(page.messages, s.messages), more: page.more };
}

// The oldest message the server has given: earlier pages are read from before it.
export const oldestSettled = (s: MessagesState): Message | undefined => s.messages.find((m) => !m.pending && !m.failed);

export const sending = (s: MessagesState, pending: Message): MessagesState => ({
  ...s,
  messages: merge(s.messages, [pending]),
});
export const sent = (s: MessagesState, clientId: string, answer: MessageView): MessagesState => ({
  ...s,
  messages: confirmSent(s.messages, clientId, answer),
});
export const notSent = (s: MessagesState, clientId: string, reason: string): MessagesState => ({
  ...s,
  messages: failSent(s.messages, clientId, reason),
});
export const edited = (s: MessagesState, answer: MessageView): MessagesState => ({
  ...s,
  messages: merge(s.messages, [answer]),
});
export const deleted = (s: MessagesState, id: string): MessagesState => ({ ...s, messages: remove(s.messages, id) });

// A message event for a conversation not in view: a new message ("new"; an edit or a delete
// is not) counts as unread.
export function arrived(s: MessagesState, conversation: string, change = 'new'): MessagesState {
  if (change !== 'new') return s;
  const key = canonicalId(conversation);
  const unread = new Map(s.unread);
  unread.set(key, (unread.get(key) ?? 0) + 1);
  return { ...s, unread };
}

// A message of a conversation the list, once read for this vault, does not hold (a room made
// elsewhere, a first direct message): the list is read again to show it.
export function listMisses(s: MessagesState, conversation: unknown): boolean {
  if (!peopleRead(s) || typeof conversation !== 'string') return false;
  const key = canonicalId(conversation);
  return !s.conversations.some((c) => canonicalId(c.id) === key);
}

// Read here or on another device of this user.
export function read(s: MessagesState, conversation: string): MessagesState {
  const key = canonicalId(conversation);
  if (!s.unread.has(key)) return s;
  const unread = new Map(s.unread);
  unread.delete(key);
  return { ...s, unread };
}

// What the rail counts: the unread messages of the conversations that are not muted.
export function unreadTotal(s: MessagesState): number {
  const muted = new Set(s.conversations.filter((c) => c.muted).map((c) => canonicalId(c.id)));
  let total = 0;
  for (const [key, n] of s.unread) if (!muted.has(key)) total += n;
  return total;
}

// The read mark the open conversation needs: up to its newest message, unless the server has
// it so far already.
export function readMarkDue(s: MessagesState): string | null {
  const newest = newestSettled(s.messages);
  if (!newest || !s.selected) return null;
  const c = s.conversations.find((x) => x.id === s.selected);
  if (c?.readUpTo && canonicalId(c.readUpTo) >= canonicalId(newest.id)) return null;
  return newest.id;
}

// One conversation's record changed (marked read, muted, or as a room's dialog read it again).
export function conversationChanged(
  s: MessagesState,
  id: string,
  change: Partial<MessagingConversation>,
): MessagesState {
  if (!s.conversations.some((c) => c.id === id)) return s;
  return { ...s, conversations: s.conversations.map((c) => (c.id === id ? { ...c, ...change } : c)) };
}

// A conversation made here (a direct one with a person) joins the list when it is not there.
export function joined(s: MessagesState, c: MessagingConversation): MessagesState {
  return s.conversations.some((x) => x.id === c.id) ? s : { ...s, conversations: [...s.conversations, c] };
}

export const selectedConversation = (s: MessagesState): MessagingConversation | undefined =>
  s.conversations.find((x) => x.id === s.selected);

export function standingText(standing: Standing): string {
  if (standing === 'waiting') return 'Waiting to be let into this conversation…';
  if (standing === 'removed') return 'You are no longer in this conversation.';
  if (standing === 'offline') return 'Offline: showing what this device has.';
  return '';
}

// The vault's messaging mode: the conversations show it, or what was set here.
export const modeOf = (s: MessagesState, vault: string): VaultMode => s.modes.get(vault) ?? 'e2e';

// The parts of the screen a change draws again; `messagesToEnd` scrolls to the newest too.
export type MessagesPart = 'list' | 'messages' | 'messagesToEnd' | 'conversation';

export type MessagesAction =
  // The current vault, or none: then nothing is listed.
  | { type: 'vaultShown'; vault: string | null }
  // The vault's conversations and people; `also` names what else the caller's change touched.
  | {
      type: 'listed';
      conversations: MessagingConversation[];
      people: MessagingPerson[];
      me: string | null;
      also?: readonly MessagesPart[];
    }
  | { type: 'read'; conversation: string }
  | { type: 'readMarked'; conversation: string; upTo: string }
  | { type: 'arrived'; conversation: string; change: string }
  | { type: 'opened'; id: string }
  | { type: 'closed'; id: string }
  | { type: 'newestRead'; page: MessagePage }
  | { type: 'earlierRead'; page: MessagePage }
  | { type: 'sending'; pending: Message }
  // The post of `clientId` in `conversation` was answered, or failed with `reason`.
  | { type: 'sent'; conversation: string; clientId: string; answer: MessageView }
  | { type: 'notSent'; conversation: string; clientId: string; reason: string }
  | { type: 'edited'; answer: MessageView }
  | { type: 'deleted'; id: string }
  | { type: 'joined'; conversation: MessagingConversation }
  | { type: 'muted'; id: string; muted: boolean }
  | { type: 'modeSet'; vault: string; mode: VaultMode };

export interface MessagesStep {
  state: MessagesState;
  paint: readonly MessagesPart[];
}

// One change of the screen and what it draws again.
export function step(s: MessagesState, a: MessagesAction): MessagesStep {
  switch (a.type) {
    case 'vaultShown': {
      const shown = vaultShown(s, a.vault);
      return a.vault ? { state: shown, paint: [] } : { state: unlisted(shown), paint: ['list', 'conversation'] };
    }
    case 'listed': {
      const also = (a.also ?? []).filter((p) => p !== 'list');
      return { state: listed(s, a.conversations, a.people, a.me), paint: ['list', ...also] };
    }
    case 'read':
      return { state: read(s, a.conversation), paint: ['list'] };
    case 'readMarked':
      return { state: conversationChanged(s, a.conversation, { readUpTo: a.upTo }), paint: [] };
    case 'arrived': {
      const next = arrived(s, a.conversation, a.change);
      return { state: next, paint: next === s ? [] : ['list'] };
    }
    case 'opened':
      return { state: opened(s, a.id), paint: ['list', 'conversation'] };
    // A room deleted: nothing is open when it was the one open.
    case 'closed':
      return { state: s.selected === a.id ? closed(s) : s, paint: [] };
    case 'newestRead':
      return { state: newestRead(s, a.page), paint: ['messages'] };
    case 'earlierRead':
      return { state: earlierRead(s, a.page), paint: ['messages'] };
    case 'sending':
      return { state: sending(s, a.pending), paint: ['messagesToEnd'] };
    // The answer of a conversation left meanwhile changes nothing in view.
    case 'sent':
      return { state: s.selected === a.conversation ? sent(s, a.clientId, a.answer) : s, paint: ['messages'] };
    case 'notSent':
      return { state: s.selected === a.conversation ? notSent(s, a.clientId, a.reason) : s, paint: ['messages'] };
    case 'edited':
      return { state: edited(s, a.answer), paint: ['messages'] };
    case 'deleted':
      return { state: deleted(s, a.id), paint: ['messages'] };
    case 'joined':
      return { state: joined(s, a.conversation), paint: [] };
    case 'muted':
      return { state: conversationChanged(s, a.id, { muted: a.muted }), paint: ['conversation', 'list'] };
    case 'modeSet':
      return { state: { ...s, modes: new Map(s.modes).set(a.vault, a.mode) }, paint: [] };
  }
}
