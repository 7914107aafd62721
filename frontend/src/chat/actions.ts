// The assistant screen's work with the commands: the conversations and models listed, a turn
// sent and streamed in from the chat events, questions answered, files attached, an answer
// filed as a page. Each answer is taken in as a change of the screen's state, which stays
// while the screen is closed (a turn keeps streaming into it), and the mounted view is told
// what to draw again: every change goes through `dispatch`, which paints once.
import { invoke } from '../client';
import type { ConversationSummary, ModelEndpoint } from '../commands.gen';
import { errorText, reportError } from '../errors';
import { confirmDialog, notify, promptDialog } from '../shell';
import { currentVault } from '../state';
import { applyStep, newTurn, suggestedPage, type ConfirmCard } from './model';
import * as S from './state';

// The mounted screen's painter; absent while it is closed.
export interface ChatView {
  paint(parts: readonly S.ChatPart[]): void;
}

// The screen's record, which outlives its view, and the view mounted on it.
const screen: { state: S.ChatState; view: ChatView | null } = { state: S.initialState, view: null };

export const current = (): S.ChatState => screen.state;

export function attach(v: ChatView | null): void {
  screen.view = v;
}

export function dispatch(action: S.ChatAction): void {
  const { state, paint } = S.step(screen.state, action);
  screen.state = state;
  if (paint.length) screen.view?.paint(paint);
}

const listing = (): Promise<[ConversationSummary[], ModelEndpoint[]]> =>
  Promise.all([invoke('chat_list', {}), invoke('endpoints_list', {})]);

export async function loadList(): Promise<void> {
  const [conversations, endpoints] = await listing();
  dispatch({ type: 'listed', conversations, endpoints });
}

export async function loadConversation(id: string): Promise<void> {
  dispatch({ type: 'read', id, got: await invoke('chat_get', { conversation: id }) });
}

// The final step: the stored conversation replaces what the stream built; a failure stays in
// view under it.
async function finishTurn(id: string): Promise<void> {
  const turn = screen.state.live.get(id);
  // The streamed turn is painted first, and stays in view until the stored one can take its place.
  await new Promise((painted) => requestAnimationFrame(painted));
  const got = await invoke('chat_get', { conversation: id });
  dispatch({ type: 'turnStored', id, turn, got });
  await loadList();
}

export function onChat(event: { conversation?: string; step?: unknown }): void {
  const id = typeof event.conversation === 'string' ? event.conversation : '';
  if (!id) return;
  // A turn without one here started elsewhere (another window, a mirrored copy).
  const turn = screen.state.live.get(id) ?? newTurn('');
  const ended = applyStep(turn, event.step, performance.now());
  dispatch({ type: 'stepped', id, turn });
  if (ended) void finishTurn(id).catch((e) => reportError(e, 'Reading the conversation'));
}

export async function startConversation(endpoint: string): Promise<void> {
  const vault = currentVault.get();
  const made = await invoke('chat_start', vault ? { endpoint, vault } : { endpoint });
  dispatch({ type: 'started', made });
  await loadList();
}

// The largest file the upload command takes.
const maxUploadBytes = 64 * 1024 * 1024;

function base64Of(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error(`${file.name} could not be read`));
    reader.readAsDataURL(file);
  });
}

// A file uploaded and attached to the conversation's next message.
export async function attachFile(id: string, file: File): Promise<void> {
  if (file.size > maxUploadBytes) throw new Error(`${file.name} is larger than 64 MB`);
  const bytesBase64 = await base64Of(file);
  const got = await invoke('chat_upload', {
    conversation: id,
    name: file.name,
    mime: file.type || 'application/octet-stream',
    bytesBase64,
  });
  dispatch({ type: 'attached', id, attachment: { upload: got.id, name: got.name } });
}

// The message and the files attached to it go; the turn runs in view.
export async function send(id: string, text: string): Promise<void> {
  const attachments = S.attachmentsOf(screen.state, id);
  const turn = newTurn(S.sentText(text, attachments));
  dispatch({ type: 'sent', id, turn });
  try {
    await invoke('chat_send', { conversation: id, text, attachments: attachments.map((a) => ({ upload: a.upload })) });
  } catch (error) {
    dispatch({ type: 'sendFailed', turn, error: errorText(error) });
    throw error;
  }
}

export async function answerConfirm(id: string, card: ConfirmCard, allow: boolean): Promise<void> {
  dispatch({ type: 'answered', card, answer: allow ? 'allowed' : 'denied' });
  try {
    await invoke('chat_confirm', { conversation: id, confirm: card.id, allow });
  } catch (error) {
    dispatch({ type: 'answered', card, answer: 'failed' });
    throw error;
  }
}

export async function setEndpoint(id: string, endpoint: string): Promise<void> {
  const got = await invoke('chat_endpoint_set', { conversation: id, endpoint });
  dispatch({ type: 'endpointSet', id, endpoint: got.endpoint });
}

export async function setMirror(id: string, enabled: boolean): Promise<void> {
  await invoke('chat_mirror', { conversation: id, enabled });
  dispatch({ type: 'mirrorSet', id, mirror: enabled });
}

// The conversation's record as it is now: the header that asks may have been drawn before
// its model or mirror changed.
const now = (drawn: ConversationSummary): ConversationSummary => S.conversationOf(screen.state, drawn.id) ?? drawn;

export async function fileAnswer(drawn: ConversationSummary): Promise<void> {
  const c = now(drawn);
  const vault = c.vault ?? currentVault.get();
  if (!vault) throw new Error('open a vault to file the answer into');
  const path = await promptDialog({
    title: 'File the answer as a page',
    label: 'Page',
    value: suggestedPage(c.title),
    confirm: 'File',
  });
  if (!path?.trim()) return;
  const filed = await invoke('chat_file', { conversation: c.id, vault, asPage: path.trim() });
  notify(`Filed as ${filed.path}`);
}

export async function deleteConversation(drawn: ConversationSummary): Promise<void> {
  const c = now(drawn);
  const sure = await confirmDialog({
    title: 'Delete the conversation',
    message:
      c.mirror && c.where === 'device'
        ? `“${c.title}” goes from this device; its mirrored copy on the server stays.`
        : `“${c.title}” and its messages go for good.`,
    confirm: 'Delete',
    danger: true,
  });
  if (!sure) return;
  await invoke('chat_delete', { conversation: c.id });
  const [conversations, endpoints] = await listing();
  dispatch({ type: 'deleted', id: c.id, conversations, endpoints });
}
