// The typed way to the program: invoke() runs a command, onEvent() hears the one event
// channel. A command's failure always arrives as a CommandError, whichever way the
// channel carried it (a resolved {"error": {...}} or a rejected call).
import type { AppInfo, CommandAnswer, CommandArgs, CommandName } from './commands.gen';

export type { AppInfo };

export class CommandError extends Error {
  readonly code: string;
  readonly details: unknown;
  readonly command: string;
  constructor(command: string, code: string, message: string, details: unknown = {}) {
    super(message);
    this.name = 'CommandError';
    this.command = command;
    this.code = code;
    this.details = details;
  }
}

// What the page script installs as window.nimbrel.
export interface Bridge {
  invoke(name: string, payload: unknown): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): () => void;
  hideTooltip?(): Promise<void>;
  readClipboard?(): Promise<unknown>;
  readDrop?(): Promise<unknown>;
  onClose?(ask: (how: 'quit' | 'close') => Promise<boolean>): void;
  closeWindow?(): Promise<void>;
}

export const eventChannel = 'nimbrel://event';

let bridge: Bridge | null = null;

function currentBridge(): Bridge {
  if (bridge) return bridge;
  const found = (globalThis as { nimbrel?: Bridge }).nimbrel;
  if (!found) throw new CommandError('', 'unavailable', 'the program is not reachable from this page');
  bridge = found;
  return bridge;
}

// The toolkit draws a title's tooltip above the page until the pointer moves: a press, a menu
// or a dialog that opens takes it down. Nothing to do where no shell draws one.
export function hideTooltip(): void {
  shellBridge()
    ?.hideTooltip?.()
    .catch(() => undefined);
}

// What the toolkit's clipboard holds, for a paste the engine handed nothing readable; null
// where no shell reads one.
export function readClipboard(): Promise<unknown> | null {
  return shellBridge()?.readClipboard?.() ?? null;
}

// The files of the drop the page saw on its editor, which the shell then keeps from the
// intake; null where no shell holds them.
export function readDrop(): Promise<unknown> | null {
  return shellBridge()?.readDrop?.() ?? null;
}

// What the program asks before the window closes or the program quits: `ask` answers whether
// it may go now. Nothing to ask where no shell closes a window.
export function whenClosing(ask: (how: 'quit' | 'close') => Promise<boolean>): void {
  shellBridge()?.onClose?.(ask);
}

// Closes the window as the person's close would, without asking the page again.
export function closeWindow(): void {
  shellBridge()
    ?.closeWindow?.()
    .catch(() => undefined);
}

// The shell's own calls are there only in the window; elsewhere they do nothing.
function shellBridge(): Bridge | undefined {
  return bridge ?? (globalThis as { nimbrel?: Bridge }).nimbrel;
}

// For tests: a bridge of their own, and a fresh dispatcher.
export function useBridge(replacement: Bridge | null): void {
  bridge = replacement;
  channelStop?.();
  channelStop = null;
  handlers.clear();
}

interface ErrorBody {
  code: string;
  message: string;
  details?: unknown;
}

function errorBody(value: unknown): ErrorBody | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const keys = Object.keys(value);
  if (keys.length !== 1 || keys[0] !== 'error') return null;
  const error = (value as { error: unknown }).error;
  if (!error || typeof error !== 'object') return null;
  const { code, message, details } = error as Record<string, unknown>;
  if (typeof code !== 'string' || typeof message !== 'string') return null;
  return { code, message, details: details ?? {} };
}

// A refused call carries a text: "Command x not found", "Command x not allowed by ACL",
// the argument decoder's complaint, or the shell's own.
function refusedCode(text: string): string {
  if (/^Command \S+ not found$/.test(text)) return 'command_not_found';
  if (/not allowed by ACL$/.test(text)) return 'not_allowed';
  if (/^invalid args/.test(text)) return 'invalid_args';
  return 'call_failed';
}

export function toCommandError(command: string, reason: unknown): CommandError {
  if (reason instanceof CommandError) return reason;
  const body = errorBody(reason);
  if (body) return new CommandError(command, body.code, body.message, body.details);
  if (typeof reason === 'string') return new CommandError(command, refusedCode(reason), reason);
  if (reason instanceof Error) return new CommandError(command, 'call_failed', reason.message);
  let text: string;
  try {
    text = JSON.stringify(reason);
  } catch {
    text = String(reason);
  }
  return new CommandError(command, 'call_failed', text);
}

// The arguments a command takes: none may be left out when it needs some.
type ArgumentsOf<K extends CommandName> = {} extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

// Runs command `name`: its arguments and its answer are typed by the command table
// (commands.gen.ts, written from the program's own records).
export async function invoke<K extends CommandName>(name: K, ...given: ArgumentsOf<K>): Promise<CommandAnswer<K>> {
  const args = given[0] ?? {};
  let value: unknown;
  try {
    value = await currentBridge().invoke(name, { args });
  } catch (reason) {
    throw toCommandError(name, reason);
  }
  const body = errorBody(value);
  if (body) throw new CommandError(name, body.code, body.message, body.details);
  return value as CommandAnswer<K>;
}

type Handler = (payload: any) => void;
const handlers = new Map<string, Set<Handler>>();
let channelStop: (() => void) | null = null;
let onHandlerError: (error: unknown, type: string) => void = (error) => console.error(error);

export function setEventErrorReporter(report: (error: unknown, type: string) => void): void {
  onHandlerError = report;
}

function dispatch(payload: unknown): void {
  const type =
    payload && typeof payload === 'object' && typeof (payload as { type?: unknown }).type === 'string'
      ? (payload as { type: string }).type
      : '';
  for (const key of [type, '*']) {
    const set = handlers.get(key);
    if (!set) continue;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (error) {
        onHandlerError(error, type);
      }
    }
  }
}

// The one listener on the channel; further calls change nothing.
export function listenToChannel(): void {
  if (channelStop) return;
  channelStop = currentBridge().listen(eventChannel, dispatch);
}

// handler gets every event whose "type" is type ("*" for all of them); the answer stops it.
export function onEvent(type: string, handler: (payload: any) => void): () => void {
  listenToChannel();
  let set = handlers.get(type);
  if (!set) handlers.set(type, (set = new Set()));
  set.add(handler);
  return () => {
    handlers.get(type)?.delete(handler);
  };
}

// Stands the listener up, then says the page is ready: the program sends the events it held
// back until now (deep links, captured items) as part of answering app_info.
export async function connect(): Promise<AppInfo> {
  listenToChannel();
  return invoke('app_info');
}
