// The sign-in terminal's data: terminal bytes to and from the base64 the commands carry, what
// a pasted text is (a code, or the address the browser ended on), and the words for an end.
import type { SigninCallbackOutcome } from '../commands.gen';

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  // In slices: String.fromCharCode takes its arguments on the stack.
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

// Null for text that is not standard base64.
export function base64ToBytes(text: string): Uint8Array | null {
  let binary: string;
  try {
    binary = atob(text);
  } catch {
    return null;
  }
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

// What the terminal types: its text as UTF-8.
export const textToBase64 = (text: string): string => bytesToBase64(new TextEncoder().encode(text));

// Bytes the terminal sends as a string of one char per byte (mouse reports in X10 mode).
export function binaryToBase64(data: string): string {
  const out = new Uint8Array(data.length);
  for (let i = 0; i < data.length; i++) out[i] = data.charCodeAt(i) & 0xff;
  return bytesToBase64(out);
}

export type Pasted = { kind: 'callback'; query: string } | { kind: 'code'; code: string } | { kind: 'none' };

// A pasted address with a query is the callback the browser could not deliver; anything else
// is the code the provider's page showed.
export function readPasted(text: string): Pasted {
  const trimmed = text.trim();
  if (!trimmed) return { kind: 'none' };
  if (/^https?:\/\//i.test(trimmed)) {
    const at = trimmed.indexOf('?');
    const query = at < 0 ? '' : trimmed.slice(at + 1).split('#')[0]!;
    if (query) return { kind: 'callback', query };
  }
  return { kind: 'code', code: trimmed };
}

// signin_callback's answer, or the "callback" event, which carries the same fields but may
// leave any of them out.
export function callbackText(outcome: Partial<SigninCallbackOutcome>): { ok: boolean; text: string } {
  if (outcome.ok) return { ok: true, text: 'Signed in' };
  const why = [outcome.error, typeof outcome.status === 'number' ? `status ${outcome.status}` : '']
    .filter(Boolean)
    .join(', ');
  return { ok: false, text: why ? `Sign-in failed: ${why}` : 'Sign-in failed' };
}

export function exitText(code: unknown): string {
  if (code === 0) return 'The sign-in tool has finished.';
  if (typeof code === 'number') return `The sign-in tool stopped with code ${code}.`;
  return 'The sign-in session has ended.';
}

// The size the terminal asks for: what the commands accept (1 to 65535 each).
export function clampSize(cols: number, rows: number): { cols: number; rows: number } {
  const fit = (n: number): number => Math.min(65535, Math.max(1, Math.floor(Number.isFinite(n) ? n : 1)));
  return { cols: fit(cols), rows: fit(rows) };
}
