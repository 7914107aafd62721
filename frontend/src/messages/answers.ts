// What this screen reads of the answers the program passes on from the server as the server
// sent them (its conversations, its people, a conversation it made, the notification level)
// and of the calendar's events. No record of the program describes these, so each is read
// here once: an entry without the keys the screen needs is left out, never drawn half.
import type { Conversation, EventOccurrence, Person } from './model';

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const textOr = (v: unknown, otherwise = ''): string => (typeof v === 'string' ? v : otherwise);
const listOf = <T>(v: unknown, read: (item: unknown) => T | null): T[] => (Array.isArray(v) ? v.map(read).filter((x): x is T => x !== null) : []);

export function conversationOf(v: unknown): Conversation | null {
  if (!isObject(v) || typeof v.id !== 'string') return null;
  const c: Conversation = {
    id: v.id,
    kind: textOr(v.kind),
    title: textOr(v.title),
    members: listOf(v.members, (m) => (isObject(m) && typeof m.user === 'string' ? { user: m.user, role: textOr(m.role) } : null)),
  };
  if (typeof v.muted === 'boolean') c.muted = v.muted;
  if (typeof v.readUpTo === 'string') c.readUpTo = v.readUpTo;
  if (typeof v.records === 'boolean') c.records = v.records;
  if (typeof v.unread === 'number') c.unread = v.unread;
  return c;
}

export const conversationsOf = (v: unknown): Conversation[] => listOf(v, conversationOf);

export const peopleOf = (v: unknown): Person[] =>
  listOf(v, (p) => (isObject(p) && typeof p.user === 'string' ? (typeof p.name === 'string' ? { user: p.user, name: p.name } : { user: p.user }) : null));

// The notification level as notify_level_get gives it; null when it names none.
export const levelOf = (v: unknown): string | null => (isObject(v) && typeof v.level === 'string' ? v.level : null);

// calendar_events' occurrences; one without its event's UID cannot be pointed at.
export const eventsOf = (v: unknown): EventOccurrence[] =>
  listOf(v, (e) =>
    isObject(e) && typeof e.vault === 'string' && typeof e.id === 'string'
      ? { vault: e.vault, id: e.id, path: textOr(e.path), summary: textOr(e.summary), start: textOr(e.start) }
      : null,
  );
