// What the assistant screen reads of the answers that carry a server's words as it sent them:
// a conversation's messages (chat_get), an upload (chat_upload) and a filed page (chat_file).
// The program types none of them, so they are read here, once each.
import type { ConversationSummary } from '../commands.gen';

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

// A conversation as chat_get gives it: its record in the list, and its messages as the place
// that keeps them wrote them (read by foldMessages).
export interface Stored {
  conversation: ConversationSummary;
  messages: unknown;
}

export function storedOf(v: unknown): Stored {
  if (!isObject(v) || !isObject(v.conversation) || typeof v.conversation.id !== 'string') throw new Error('the conversation could not be read');
  // chat_get writes "conversation" from the program's own ConversationSummary record, on this
  // device and for a server's conversation alike; only "messages" is the server's.
  return { conversation: v.conversation as unknown as ConversationSummary, messages: v.messages };
}

// The id to name in chat_send's attachments ("id" on this device, "upload" from a server), and
// the file's name as the place that keeps it has it.
export function uploadOf(v: unknown): { upload: string; name?: string } | null {
  if (!isObject(v)) return null;
  const upload = typeof v.id === 'string' && v.id ? v.id : typeof v.upload === 'string' && v.upload ? v.upload : null;
  if (!upload) return null;
  return typeof v.name === 'string' ? { upload, name: v.name } : { upload };
}

// The page the answer was filed as; the path asked for when the answer names none.
export const filedPath = (v: unknown, asked: string): string => (isObject(v) && typeof v.path === 'string' && v.path ? v.path : asked);
