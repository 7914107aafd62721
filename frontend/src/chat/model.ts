// The assistant chat's data: a stored conversation folded into turns, a running turn built up
// from the steps of the chat events, and the words for a confirmation question. No DOM here.
import type { ChatTurn } from '../commands.gen';
import { fenceReader } from '../fences';

export interface ToolCall {
  id?: string;
  name: string;
  arguments: unknown;
}

export interface Citation {
  vault: string;
  path: string;
  anchor?: string;
}

export interface ToolCard {
  id?: string;
  name: string;
  arguments: unknown;
  result?: string; // set once the call has ended
  failed?: boolean;
}

interface ToolResult {
  id: string;
  failed: boolean;
  message?: string;
}

export interface ConfirmCard {
  id: string;
  action: string; // "delete", "move" or "write"
  vault: string;
  path: string;
  to?: string;
  rewrites?: number;
  arrived: number; // ms, the clock of the page
  answer?: 'allowed' | 'denied' | 'expired' | 'failed';
}

export interface Turn {
  text: string;
  tools: ToolCard[];
  citations: Citation[];
  error?: string; // why the turn did not end well, as it was stored
}

export type Entry = { kind: 'user'; text: string } | ({ kind: 'assistant' } & Turn);

export interface LiveTurn extends Turn {
  user: string;
  confirms: ConfirmCard[];
  error?: string;
  finished: boolean;
}

// The longest a running turn waits for an answer to a question (the run's own limit).
export const confirmLimitMs = 300_000;

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');

export function toCitations(value: unknown): Citation[] {
  if (!Array.isArray(value)) return [];
  const out: Citation[] = [];
  for (const c of value) {
    if (!isObject(c) || typeof c.path !== 'string' || typeof c.vault !== 'string') continue;
    out.push(
      typeof c.anchor === 'string' && c.anchor
        ? { vault: c.vault, path: c.path, anchor: c.anchor }
        : { vault: c.vault, path: c.path },
    );
  }
  return out;
}

function toToolCalls(value: unknown): ToolCall[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter(isObject)
    .map((c) => ({ id: str(c.id) || undefined, name: str(c.name), arguments: c.arguments ?? {} }));
}

function toToolResults(value: unknown): ToolResult[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).map((r) => {
    const out: ToolResult = { id: str(r.id), failed: r.failed === true };
    if (typeof r.message === 'string') out.message = r.message;
    return out;
  });
}

function addCitation(list: Citation[], c: Citation): void {
  if (!list.some((x) => x.vault === c.vault && x.path === c.path && x.anchor === c.anchor)) list.push(c);
}

// Every run of messages after a user's becomes one assistant turn: its texts, its tool calls
// each with the result that followed it (results come in the order of the calls, and name
// their calls where the message keeps how each ended), its citations, and the failure that
// ended it when it did not end well.
export function foldMessages(messages: readonly ChatTurn[]): Entry[] {
  const out: Entry[] = [];
  let turn: ({ kind: 'assistant' } & Turn) | null = null;
  let waiting: ToolCard[] = [];
  for (const m of messages) {
    if (m.role === 'user') {
      turn = null;
      waiting = [];
      out.push({ kind: 'user', text: str(m.content) });
      continue;
    }
    if (!turn) {
      turn = { kind: 'assistant', text: '', tools: [], citations: [] };
      out.push(turn);
    }
    if (m.role === 'tool') {
      const results = toToolResults(m.toolResults);
      if (!results.length) {
        const card = waiting.shift();
        if (card) card.result = str(m.content);
        else turn.tools.push({ name: 'tool', arguments: {}, result: str(m.content) });
        continue;
      }
      // One message holds the texts of all its results; a failure keeps its own.
      for (const r of results) {
        const at = waiting.findIndex((c) => c.id === r.id);
        let card = at >= 0 ? waiting.splice(at, 1)[0] : waiting.shift();
        if (!card) {
          card = { name: 'tool', arguments: {} };
          turn.tools.push(card);
        }
        card.failed = r.failed;
        card.result = r.failed ? (r.message ?? str(m.content)) : results.length === 1 ? str(m.content) : '';
      }
      continue;
    }
    const text = str(m.content).trim();
    if (text) turn.text = turn.text ? `${turn.text}\n\n${text}` : text;
    for (const call of toToolCalls(m.toolCalls)) {
      const card: ToolCard = { name: call.name, arguments: call.arguments };
      if (call.id) card.id = call.id;
      turn.tools.push(card);
      waiting.push(card);
    }
    for (const c of toCitations(m.citations)) addCitation(turn.citations, c);
    if (typeof m.error === 'string' && m.error) turn.error = m.error;
  }
  return out;
}

export function newTurn(user: string): LiveTurn {
  return { user, text: '', tools: [], citations: [], confirms: [], finished: false };
}

// Applies one step of a chat event; answers whether the turn has ended with it.
export function applyStep(turn: LiveTurn, step: unknown, now: number): boolean {
  if (!isObject(step)) return false;
  switch (step.kind) {
    case 'text':
      turn.text += str(step.text);
      return false;
    case 'toolCall':
      turn.tools.push({ name: str(step.name), arguments: step.arguments ?? {} });
      return false;
    case 'toolResult': {
      // Calls run one after another: the result is the first running call's.
      const card = turn.tools.find((t) => t.result === undefined);
      if (!card) return false;
      card.failed = step.failed === true;
      card.result = card.failed ? str(step.message) : '';
      return false;
    }
    case 'citation':
      for (const c of toCitations([step])) addCitation(turn.citations, c);
      return false;
    case 'confirm': {
      const card: ConfirmCard = {
        id: str(step.id),
        action: str(step.action),
        vault: str(step.vault),
        path: str(step.path),
        arrived: now,
      };
      if (typeof step.to === 'string') card.to = step.to;
      if (typeof step.rewrites === 'number') card.rewrites = step.rewrites;
      turn.confirms.push(card);
      return false;
    }
    case 'error':
      turn.error = str(step.message) || 'the turn failed';
      turn.finished = true;
      return true;
    case 'done':
      turn.finished = true;
      return true;
    default:
      return false;
  }
}

// The question a confirmation card asks.
export function confirmQuestion(c: ConfirmCard): string {
  if (c.action === 'delete') return `Delete ${c.path}?`;
  if (c.action === 'move') {
    const links = c.rewrites ? ` and update ${c.rewrites} link${c.rewrites === 1 ? '' : 's'} to it` : '';
    return `Move ${c.path} to ${c.to ?? '?'}${links}?`;
  }
  return `Change ${c.path}?`;
}

// Whole seconds left to answer; 0 once the run has stopped waiting.
export function secondsLeft(c: ConfirmCard, now: number, limit = confirmLimitMs): number {
  return Math.max(0, Math.ceil((c.arrived + limit - now) / 1000));
}

export function citationLabel(c: Citation): string {
  const name = c.path.replace(/\.md$/i, '');
  return c.anchor ? `${name} § ${c.anchor}` : name;
}

// A tool call's arguments as one short line: key=value pairs, long values cut.
export function argumentLine(args: unknown, max = 120): string {
  let text: string;
  if (isObject(args)) {
    text = Object.entries(args)
      .map(([k, v]) => `${k}: ${typeof v === 'string' ? v : JSON.stringify(v)}`)
      .join(', ');
  } else {
    text = args === undefined ? '' : JSON.stringify(args);
  }
  return text.length > max ? `${text.slice(0, max - 1)}…` : text;
}

const heading = /^(#{1,6})\s+(.*?)\s*#*\s*$/;

// The part of a page under the heading named `anchor` (up to the next heading of its level or
// above); the whole page when there is no anchor or no such heading.
export function sectionOf(text: string, anchor?: string): string {
  if (!anchor) return text;
  const want = anchor.replace(/^#/, '').trim().toLowerCase();
  const lines = text.split('\n');
  let start = -1;
  let level = 0;
  const fenced = fenceReader();
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    if (fenced(line)) continue;
    const m = heading.exec(line);
    if (!m) continue;
    if (start >= 0 && m[1]!.length <= level) return lines.slice(start, i).join('\n').trimEnd();
    if (start < 0 && m[2]!.toLowerCase() === want) {
      start = i;
      level = m[1]!.length;
    }
  }
  return start >= 0 ? lines.slice(start).join('\n').trimEnd() : text;
}

// A path for filing an answer: the title made safe for a file name, under a folder.
export function suggestedPage(title: string, folder = 'Assistant'): string {
  const name = title
    .replace(/[\\/:*?"<>|#^[\]]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, 60)
    .trim();
  return `${folder}/${name || 'Answer'}`;
}
