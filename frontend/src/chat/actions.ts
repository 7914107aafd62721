// The assistant screen's work with the commands: the conversations and models listed, a turn
// sent and streamed in from the chat events, questions answered, files attached, an answer
// filed as a page. Each answer is taken in as a change of the screen's state, which stays
// while the screen is closed (a turn keeps streaming into it), and the mounted view is told
// what to draw again.
import { invoke } from '../client';
import type { ConversationSummary, StoredConversation } from '../commands.gen';
import { errorText, reportError } from '../errors';
import { confirmDialog, notify, promptDialog } from '../shell';
import { currentVault } from '../state';
import { applyStep, newTurn, suggestedPage, type ConfirmCard } from './model';
import * as S from './state';

// The mounted screen's painters; null while it is closed.
export interface ChatView {
  list(): void;
  conversation(): void;
  live(): void;
}

let state: S.ChatState = S.initialState;
let view: ChatView | null = null;

export const current = (): S.ChatState => state;

export function attach(v: ChatView | null): void {
  view = v;
}

export function select(id: string): void {
  state = S.selected(state, id);
}

export async function loadList(): Promise<void> {
  const [list, endpoints] = await Promise.all([invoke('chat_list', {}), invoke('endpoints_list', {})]);
  state = S.listed(state, list, endpoints);
  view?.list();
}

export async function loadConversation(id: string): Promise<void> {
  applyConversation(id, await invoke('chat_get', { conversation: id }));
}

function applyConversation(id: string, got: StoredConversation): void {
  state = S.read(state, id, got);
  if (state.selected === id) {
    view?.conversation();
    view?.list();
  }
}

// The final step: the stored conversation replaces what the stream built; a failure stays in
// view under it.
async function finishTurn(id: string): Promise<void> {
  const turn = state.live.get(id);
  // The streamed turn is painted first, and stays in view until the stored one can take its place.
  await new Promise((painted) => requestAnimationFrame(painted));
  const got = await invoke('chat_get', { conversation: id });
  state = S.turnEnded(state, id, turn);
  applyConversation(id, got);
  await loadList();
}

// Steps that come faster than frames are painted together, once a frame: a burst of them
// then costs one paint, not one paint each behind the others.
let livePaint = 0;
function paintLiveSoon(): void {
  if (livePaint) return;
  livePaint = requestAnimationFrame(() => {
    livePaint = 0;
    view?.live();
  });
}

export function onChat(event: { conversation?: string; step?: unknown }): void {
  const id = typeof event.conversation === 'string' ? event.conversation : '';
  if (!id) return;
  let turn = state.live.get(id);
  if (!turn) {
    // A turn started elsewhere (another window, a mirrored copy).
    turn = newTurn('');
    state = S.turnBegun(state, id, turn);
  }
  const ended = applyStep(turn, event.step, performance.now());
  if (state.selected === id) paintLiveSoon();
  if (ended) void finishTurn(id).catch((e) => reportError(e, 'Reading the conversation'));
}

export async function startConversation(endpoint: string): Promise<void> {
  const vault = currentVault.get();
  const made = await invoke('chat_start', vault ? { endpoint, vault } : { endpoint });
  state = S.started(state, made);
  view?.list();
  view?.conversation();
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
  state = S.attached(state, id, { upload: got.id, name: got.name });
}

export function detach(id: string, index: number): void {
  state = S.detached(state, id, index);
}

// The message and the files attached to it go; the turn runs in view.
export async function send(id: string, text: string): Promise<void> {
  const attachments = S.attachmentsOf(state, id);
  state = S.sentAttachments(state, id);
  const turn = newTurn(S.sentText(text, attachments));
  state = S.turnBegun(state, id, turn);
  view?.live();
  try {
    await invoke('chat_send', { conversation: id, text, attachments: attachments.map((a) => ({ upload: a.upload })) });
  } catch (error) {
    turn.error = errorText(error);
    turn.finished = true;
    view?.live();
    throw error;
  }
}

export async function answerConfirm(id: string, card: ConfirmCard, allow: boolean): Promise<void> {
  card.answer = allow ? 'allowed' : 'denied';
  view?.live();
  try {
    await invoke('chat_confirm', { conversation: id, confirm: card.id, allow });
  } catch (error) {
    card.answer = 'failed';
    view?.live();
    throw error;
  }
}

export async function setEndpoint(id: string, endpoint: string): Promise<void> {
  const got = await invoke('chat_endpoint_set', { conversation: id, endpoint });
  state = S.conversationChanged(state, id, { endpoint: got.endpoint });
}

export async function setMirror(id: string, enabled: boolean): Promise<void> {
  await invoke('chat_mirror', { conversation: id, enabled });
  state = S.conversationChanged(state, id, { mirror: enabled });
  view?.list();
}

// The conversation's record as it is now: the header that asks may have been drawn before
// its model or mirror changed.
const now = (drawn: ConversationSummary): ConversationSummary => S.conversationOf(state, drawn.id) ?? drawn;

export async function fileAnswer(drawn: ConversationSummary): Promise<void> {
  const c = now(drawn);
  const vault = c.vault ?? currentVault.get();
  if (!vault) throw new Error('open a vault to file the answer into');
  const path = await promptDialog({ title: 'File the answer as a page', label: 'Page', value: suggestedPage(c.title), confirm: 'File' });
  if (!path?.trim()) return;
  const filed = await invoke('chat_file', { conversation: c.id, vault, asPage: path.trim() });
  notify(`Filed as ${filed.path}`);
}

export async function deleteConversation(drawn: ConversationSummary): Promise<void> {
  const c = now(drawn);
  const sure = await confirmDialog({ title: 'Delete the conversation', message: c.mirror && c.where === 'device' ? `“${c.title}” goes from this device; its mirrored copy on the server stays.` : `“${c.title}” and its messages go for good.`, confirm: 'Delete', danger: true });
  if (!sure) return;
  await invoke('chat_delete', { conversation: c.id });
  state = S.deleted(state, c.id);
  await loadList();
  view?.conversation();
}
