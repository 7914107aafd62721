// What the assistant's screen holds, as a record, and the changes made to it. Each change
// answers a new record. The one thing changed in place is a running turn: the chat events grow
// it step by step (applyStep), and the painter that follows it keeps to that one object.
import type { ConversationSummary, ModelEndpoint, StoredConversation } from '../commands.gen';
import { foldMessages, newTurn, type ConfirmCard, type Entry, type LiveTurn } from './model';

export interface Attachment {
  upload: string;
  name: string;
}

export interface ChatState {
  conversations: ConversationSummary[];
  endpoints: ModelEndpoint[];
  selected: string | null;
  stored: ReadonlyMap<string, Entry[]>; // each conversation's messages as read, by id
  live: ReadonlyMap<string, LiveTurn>; // the turn running (or just failed) in each
  // The files attached to each conversation's next message: a repaint keeps them.
  attachments: ReadonlyMap<string, readonly Attachment[]>;
}

export const initialState: ChatState = {
  conversations: [],
  endpoints: [],
  selected: null,
  stored: new Map(),
  live: new Map(),
  attachments: new Map(),
};

const withKey = <V>(map: ReadonlyMap<string, V>, key: string, value: V | undefined): ReadonlyMap<string, V> => {
  const next = new Map(map);
  if (value === undefined) next.delete(key);
  else next.set(key, value);
  return next;
};

// The conversations and the models as listed: a selection whose conversation is gone goes.
export function listed(s: ChatState, conversations: ConversationSummary[], endpoints: ModelEndpoint[]): ChatState {
  const selected = s.selected && conversations.some((c) => c.id === s.selected) ? s.selected : null;
  return { ...s, conversations, endpoints, selected };
}

// A conversation as chat_get gave it: its messages, and its record in the list.
export function read(s: ChatState, id: string, got: StoredConversation): ChatState {
  const stored = withKey(s.stored, id, foldMessages(got.messages ?? []));
  const conversations = s.conversations.map((c) => (c.id === id ? got.conversation : c));
  return { ...s, stored, conversations };
}

export function started(s: ChatState, made: ConversationSummary): ChatState {
  return { ...s, conversations: [made, ...s.conversations], stored: withKey(s.stored, made.id, []), selected: made.id };
}

export const selected = (s: ChatState, id: string | null): ChatState => ({ ...s, selected: id });

export function deleted(s: ChatState, id: string): ChatState {
  return {
    ...s,
    stored: withKey(s.stored, id, undefined),
    live: withKey(s.live, id, undefined),
    selected: s.selected === id ? null : s.selected,
  };
}

export const conversationOf = (s: ChatState, id: string | null): ConversationSummary | undefined =>
  id === null ? undefined : s.conversations.find((c) => c.id === id);

// One conversation's record changed (its model, its mirror).
export function conversationChanged(s: ChatState, id: string, change: Partial<ConversationSummary>): ChatState {
  if (!s.conversations.some((c) => c.id === id)) return s;
  return { ...s, conversations: s.conversations.map((c) => (c.id === id ? { ...c, ...change } : c)) };
}

// A turn begun here, with what the user sent, or one that began elsewhere (another window, a
// mirrored copy).
export const turnBegun = (s: ChatState, id: string, turn: LiveTurn): ChatState => ({
  ...s,
  live: withKey(s.live, id, turn),
});

// Whether the conversation as read ends in a turn that failed with that error.
const endsInFailure = (got: StoredConversation | undefined, error: string): boolean => {
  const last = got ? foldMessages(got.messages ?? []).at(-1) : undefined;
  return last?.kind === 'assistant' && last.error === error;
};

// The turn `turn` ended and its conversation was read again (`got`): a success gives way to
// the stored conversation, and so does a failure the conversation keeps; one it does not keep
// (a server's conversation, a send that never started) stays in view under it. A turn begun
// since is left as it is.
export function turnEnded(s: ChatState, id: string, turn: LiveTurn | undefined, got?: StoredConversation): ChatState {
  if (!turn || s.live.get(id) !== turn) return s;
  if (!turn.error || endsInFailure(got, turn.error)) return { ...s, live: withKey(s.live, id, undefined) };
  const left = newTurn('');
  left.error = turn.error;
  left.finished = true;
  return { ...s, live: withKey(s.live, id, left) };
}

// Whether the open conversation has a turn running: then nothing more is sent.
export function running(s: ChatState): boolean {
  const t = s.selected ? s.live.get(s.selected) : undefined;
  return !!t && !t.finished;
}

// Whether a conversation has an answer to file as a page: one cut short or failed is none.
export const hasAnswer = (s: ChatState, id: string): boolean =>
  !!s.stored.get(id)?.some((e) => e.kind === 'assistant' && e.text && !e.error);

export const attachmentsOf = (s: ChatState, id: string): readonly Attachment[] => s.attachments.get(id) ?? [];

export const attached = (s: ChatState, id: string, a: Attachment): ChatState => ({
  ...s,
  attachments: withKey(s.attachments, id, [...attachmentsOf(s, id), a]),
});

export const detached = (s: ChatState, id: string, index: number): ChatState => ({
  ...s,
  attachments: withKey(
    s.attachments,
    id,
    attachmentsOf(s, id).filter((_, i) => i !== index),
  ),
});

// The attachments go with the message sent.
export const sentAttachments = (s: ChatState, id: string): ChatState => ({
  ...s,
  attachments: withKey(s.attachments, id, undefined),
});

// What the user's bubble shows of a message sent with files.
export const sentText = (text: string, attachments: readonly Attachment[]): string =>
  attachments.length ? `${text}\n📎 ${attachments.map((a) => a.name).join(', ')}` : text;

// The parts of the screen a change draws again: `liveSoon` waits for the next frame, so that a
// burst of streamed steps costs one paint.
export type ChatPart = 'list' | 'conversation' | 'live' | 'liveSoon' | 'chips';

export type ChatAction =
  | { type: 'selected'; id: string }
  | { type: 'listed'; conversations: ConversationSummary[]; endpoints: ModelEndpoint[] }
  | { type: 'read'; id: string; got: StoredConversation }
  // The turn `turn` ended and the conversation was read again.
  | { type: 'turnStored'; id: string; turn: LiveTurn | undefined; got: StoredConversation }
  // A step grew `turn`; a turn begun elsewhere is taken in with its first step.
  | { type: 'stepped'; id: string; turn: LiveTurn }
  | { type: 'started'; made: ConversationSummary }
  | { type: 'attached'; id: string; attachment: Attachment }
  | { type: 'detached'; id: string; index: number }
  // The message went with its attachments, and its turn runs.
  | { type: 'sent'; id: string; turn: LiveTurn }
  | { type: 'sendFailed'; turn: LiveTurn; error: string }
  | { type: 'answered'; card: ConfirmCard; answer: NonNullable<ConfirmCard['answer']> }
  | { type: 'endpointSet'; id: string; endpoint: string }
  | { type: 'mirrorSet'; id: string; mirror: boolean }
  // The conversation went, and the list was read again.
  | { type: 'deleted'; id: string; conversations: ConversationSummary[]; endpoints: ModelEndpoint[] };

export interface ChatStep {
  state: ChatState;
  paint: readonly ChatPart[];
}

// One change of the screen and what it draws again. The running turn and its cards are the
// one thing changed in place (see above); everything else answers a new record.
export function step(s: ChatState, a: ChatAction): ChatStep {
  const shown = (id: string): boolean => s.selected === id;
  switch (a.type) {
    case 'selected':
      return { state: selected(s, a.id), paint: ['list', 'conversation'] };
    case 'listed':
      return { state: listed(s, a.conversations, a.endpoints), paint: ['list'] };
    case 'read':
      return { state: read(s, a.id, a.got), paint: shown(a.id) ? ['conversation', 'list'] : [] };
    case 'turnStored': {
      const next = read(turnEnded(s, a.id, a.turn, a.got), a.id, a.got);
      return { state: next, paint: next.selected === a.id ? ['conversation', 'list'] : [] };
    }
    case 'stepped':
      return { state: s.live.has(a.id) ? s : turnBegun(s, a.id, a.turn), paint: shown(a.id) ? ['liveSoon'] : [] };
    case 'started':
      return { state: started(s, a.made), paint: ['list', 'conversation'] };
    case 'attached':
      return { state: attached(s, a.id, a.attachment), paint: ['chips'] };
    case 'detached':
      return { state: detached(s, a.id, a.index), paint: ['chips'] };
    case 'sent':
      return { state: turnBegun(sentAttachments(s, a.id), a.id, a.turn), paint: ['live', 'chips'] };
    case 'sendFailed':
      a.turn.error = a.error;
      a.turn.finished = true;
      return { state: s, paint: ['live'] };
    case 'answered':
      a.card.answer = a.answer;
      return { state: s, paint: ['live'] };
    // The model's menu already shows the one picked.
    case 'endpointSet':
      return { state: conversationChanged(s, a.id, { endpoint: a.endpoint }), paint: [] };
    case 'mirrorSet':
      return { state: conversationChanged(s, a.id, { mirror: a.mirror }), paint: ['list'] };
    case 'deleted':
      return { state: listed(deleted(s, a.id), a.conversations, a.endpoints), paint: ['list', 'conversation'] };
  }
}
