// Messages' data: a conversation's messages kept in order as pages and events bring them, a
// message sent shown at once and confirmed by the answer, unread counts, and the names shown.
import type {
  CalendarEvent,
  FileEntry,
  MessageRef,
  MessageView,
  MessagingConversation,
  MessagingPerson,
  OutgoingRef,
  TaskItem,
} from '../commands.gen';
import { userName, visibleName } from '../names';

export interface Message extends MessageView {
  // Only on this side: sent and not yet answered, or refused.
  clientId?: string;
  pending?: boolean;
  failed?: string;
}

// The commands compare ids in upper case.
export const canonicalId = (id: string): string => id.toUpperCase();

const byId = (a: Message, b: Message): number => {
  const x = canonicalId(a.id);
  const y = canonicalId(b.id);
  return x < y ? -1 : x > y ? 1 : 0;
};

// The messages of both lists once each, oldest first; a later copy of an id wins. Messages not
// yet answered stay at the end in the order they were sent.
export function merge(known: Message[], incoming: Message[]): Message[] {
  const settled = new Map<string, Message>();
  const waiting: Message[] = [];
  for (const m of [...known, ...incoming]) {
    if (m.pending || m.failed) waiting.push(m);
    else settled.set(canonicalId(m.id), m);
  }
  const confirmed = new Set([...settled.values()].map((m) => m.clientId).filter(Boolean));
  return [...[...settled.values()].sort(byId), ...waiting.filter((m) => !m.clientId || !confirmed.has(m.clientId))];
}

// An earlier page put before the known messages: when it is all older than them (as a page
// read before the oldest is), the lists are joined without sorting them again.
export function prependOlder(page: Message[], known: Message[]): Message[] {
  const oldest = known.find((m) => !m.pending && !m.failed);
  const newestOfPage = page[page.length - 1];
  const ordered = page.every((m, i) => i === 0 || canonicalId(page[i - 1]!.id) < canonicalId(m.id));
  if (!oldest || !newestOfPage || !ordered || canonicalId(newestOfPage.id) >= canonicalId(oldest.id))
    return merge(page, known);
  return [...page.filter((m) => !m.pending && !m.failed), ...known];
}

// A sent message as it shows before the server has it.
export function pendingMessage(
  conversation: string,
  sender: string,
  text: string,
  clientId: string,
  now: Date,
  refs: MessageRef[] = [],
): Message {
  return {
    id: `pending-${clientId}`,
    conversation,
    sender,
    text,
    at: now.toISOString(),
    mentions: [],
    refs,
    clientId,
    pending: true,
  };
}

// The answer to messages_post takes the pending message's place.
export function confirmSent(list: Message[], clientId: string, answer: MessageView): Message[] {
  return merge(
    list.filter((m) => m.clientId !== clientId),
    [{ ...answer, clientId }],
  );
}

export function failSent(list: Message[], clientId: string, reason: string): Message[] {
  return list.map((m) => (m.clientId === clientId ? { ...m, pending: false, failed: reason } : m));
}

export function remove(list: Message[], id: string): Message[] {
  const want = canonicalId(id);
  return list.filter((m) => canonicalId(m.id) !== want);
}

export function personName(user: string, people: MessagingPerson[]): string {
  const found = people.find((p) => canonicalId(p.user) === canonicalId(user));
  return found?.name ? visibleName(found.name) : userName(user);
}

export function conversationTitle(c: MessagingConversation, people: MessagingPerson[], me: string | null): string {
  if (c.kind === 'direct') {
    const others = c.members.filter((m) => !me || m.user !== me);
    if (!others.length) return 'Notes to self';
    return others.map((m) => personName(m.user, people)).join(', ');
  }
  return c.title || 'Untitled room';
}

// The last message that counts as read: the newest settled one.
export function newestSettled(list: Message[]): Message | undefined {
  for (let i = list.length - 1; i >= 0; i--) if (!list[i]!.pending && !list[i]!.failed) return list[i];
  return undefined;
}

// The safety number in groups of five when the command gives no groups.
export function digitGroups(digits: string, groups?: string[]): string[] {
  if (groups && groups.length) return groups;
  return digits.match(/.{1,5}/g) ?? [];
}

// The newest page read again: what it covers is taken from it (so edits and deletes show), the
// older messages and those not yet answered stay. A page that holds the whole conversation
// (`complete`: the server has no more before it) covers every older message too: one that is
// not in it was deleted.
export function replaceNewest(known: Message[], page: Message[], complete = false): Message[] {
  const unanswered = (m: Message): boolean => !!(m.pending || m.failed);
  if (!page.length || complete) return merge(known.filter(unanswered), page);
  const oldest = page.map((m) => canonicalId(m.id)).sort()[0]!;
  const kept = known.filter((m) => unanswered(m) || canonicalId(m.id) < oldest);
  return merge(kept, page);
}

// A thing a message can point at, as the composer's picker offers it.
export interface RefChoice {
  id: string;
  ref: OutgoingRef & { kind: string }; // what messages_post takes, its kind always named
  title: string;
  hint: string;
}

const baseName = (path: string): string => path.slice(path.lastIndexOf('/') + 1);
const folderOf = (path: string): string => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');

// The vault's pages, files, open task lines and events (a recurring event once), for the picker.
export function refChoices(
  vault: string,
  tree: Pick<FileEntry, 'path' | 'isDir'>[],
  tasks: Pick<TaskItem, 'vault' | 'path' | 'line' | 'text'>[],
  events: Pick<CalendarEvent, 'vault' | 'id' | 'path' | 'summary' | 'start'>[],
): RefChoice[] {
  const out: RefChoice[] = [];
  for (const e of tree) {
    // The program's own folder holds settings, not things to point at.
    if (e.isDir || e.path.startsWith('.nimbrel/') || e.path.startsWith('.')) continue;
    const page = /\.md$/i.test(e.path);
    const where = folderOf(e.path);
    out.push({
      id: `${page ? 'note' : 'file'}:${e.path}`,
      ref: { kind: page ? 'note' : 'file', vault, path: e.path },
      title: page ? baseName(e.path).replace(/\.md$/i, '') : baseName(e.path),
      hint: `${page ? 'Page' : 'File'}${where ? ` · ${where}` : ''}`,
    });
  }
  for (const t of tasks) {
    // A calendar to-do has no line to point at.
    if (t.vault !== vault || !(t.line >= 1)) continue;
    out.push({
      id: `task:${t.path}:${t.line}`,
      ref: { kind: 'task', vault, path: t.path, line: t.line },
      title: t.text || `${baseName(t.path)}:${t.line}`,
      hint: `Task · ${t.path}:${t.line}`,
    });
  }
  const seen = new Set<string>();
  for (const e of events) {
    if (e.vault !== vault || seen.has(e.id)) continue;
    seen.add(e.id);
    out.push({
      id: `event:${e.id}`,
      ref: { kind: 'event', vault, path: e.path, uid: e.id },
      title: e.summary || 'Untitled event',
      hint: `Event · ${e.start.slice(0, 10)}`,
    });
  }
  return out;
}

// Inline Markdown read as the words it shows: links by their text, marks and code fences gone.
function plainInline(text: string): string {
  return text
    .replace(/\[\[([^\]|]*)\|([^\]]*)\]\]/g, '$2')
    .replace(/\[\[([^\]]*)\]\]/g, '$1')
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/(\*\*|__|~~|`)(.+?)\1/g, '$2')
    .replace(/(^|[\s(])[*_](\S(?:.*?\S)?)[*_](?=$|[\s).,;:!?])/g, '$1$2')
    .replace(/\s+/g, ' ')
    .trim();
}

const REF_KINDS: Record<string, string> = { note: 'Page', task: 'Task', event: 'Event', file: 'File' };

// A reference's chip: a short name and its kind. The program previews a page by its opening
// Markdown and a task by its whole line; neither is a name, so a task shows its words and a
// page, an event or a file its title.
export function refLabel(r: MessageRef): { title: string; kind: string } {
  const kind = REF_KINDS[r.kind] ?? r.kind;
  const named = r.title?.trim() || (r.path ? baseName(r.path).replace(/\.md$/i, '') : '') || kind;
  if (r.kind === 'task') {
    const line = (r.snippet ?? '').replace(/^\s*(?:[-*+]|\d+[.)])\s+\[[^\]]\]\s*/, '');
    const words = plainInline(line);
    if (words) return { title: words, kind };
  }
  return { title: r.kind === 'file' ? named : plainInline(named.replace(/^#+\s+/, '')) || named, kind };
}

// How a reference chosen in the composer shows before the message is sent.
export const pendingRef = (c: RefChoice): MessageRef => ({ ...c.ref, title: c.title });

// What a notice shows: its own words when the record kept them as a text, else the message's.
export const noticeText = (m: Pick<MessageView, 'notice' | 'text'>): string =>
  typeof m.notice === 'string' ? m.notice : m.text;

// The messaging mode the server keeps for the vault, as its conversations show it.
export const vaultMode = (conversations: MessagingConversation[]): 'records' | 'e2e' =>
  conversations.some((c) => c.records) ? 'records' : 'e2e';

// One formatter for every message: making one per call costs more than the rest of a message.
const stamp = new Intl.DateTimeFormat(undefined, { dateStyle: 'short', timeStyle: 'short' });

export function when(at: string | undefined): string {
  if (!at) return '';
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? at : stamp.format(d);
}
