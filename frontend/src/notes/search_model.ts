// Search as the person types: one query at a time, the newest typed next, and an answer to a
// query older than what the box holds is dropped, so results never jump back.
import type { CommandArgs, SearchHit } from '../commands.gen';
import type { Invoke } from './vault_feed';
import type { ReadGate } from './read_gate';

export interface SearchScope {
  space?: string; // a space's name; none: every vault
  vaults?: string[];
  kind?: 'note' | 'source';
}

// Keys that arrive together (a paste, a burst) make one query.
export const SEARCH_DELAY_MS = 0;

// After a key the background page reads wait this long, so that the next key's query meets
// none of them either.
export const SEARCH_QUIET_MS = 400;

export class SearchBox {
  private seq = 0;
  private cancel: (() => void) | null = null;
  private wanted: { query: string; mine: number } | null = null;
  private running = false;
  scope: SearchScope = {};

  constructor(
    private invoke: Invoke,
    private show: (hits: SearchHit[], query: string) => void,
    private fail: (error: { code: string; message: string }, query: string) => void,
    private schedule: (run: () => void, ms: number) => () => void = (run, ms) => {
      const t = setTimeout(run, ms);
      return () => clearTimeout(t);
    },
    private gate: ReadGate | null = null,
  ) {}

  typed(query: string): void {
    this.cancel?.();
    this.cancel = null;
    const mine = ++this.seq;
    this.gate?.quiet(SEARCH_QUIET_MS);
    if (!query.trim()) {
      this.wanted = null;
      this.show([], query);
      return;
    }
    this.wanted = { query, mine };
    // While a query runs, the newest typed waits for it and goes next; the ones between are
    // never sent.
    if (!this.running) this.cancel = this.schedule(() => void this.next(), SEARCH_DELAY_MS);
  }

  private async next(): Promise<void> {
    this.cancel = null;
    const want = this.wanted;
    this.wanted = null;
    if (!want) return;
    this.running = true;
    const release = this.gate?.hold();
    try {
      await this.run(want.query, want.mine);
    } finally {
      this.running = false;
      release?.();
    }
    if (this.wanted) await this.next();
  }

  private async run(query: string, mine: number): Promise<void> {
    const args: CommandArgs<'search'> = { q: asTyped(query), limit: 50 };
    if (this.scope.space) args.space = this.scope.space;
    if (this.scope.vaults) args.vaults = this.scope.vaults;
    if (this.scope.kind) args.kind = this.scope.kind;
    try {
      const hits = await this.invoke('search', args);
      if (mine === this.seq) this.show(hits, query);
    } catch (error) {
      if (mine === this.seq) this.fail(error as { code: string; message: string }, query);
    }
  }
}

const operators = new Set(['OR', 'AND', 'NOT']);

// The query as the person means it while typing: the word at the end, still being typed, is
// a prefix ("tul" finds "tulips"). A query that ends in a space, a closing quote (a phrase), a
// star already, or an operator is sent as it stands.
export function asTyped(query: string): string {
  const last = /(\S+)$/u.exec(query)?.[1];
  if (!last || operators.has(last)) return query;
  // A word ends in a letter or digit, perhaps behind closing parentheses, which the search
  // drops once the star is off.
  if (!/[\p{L}\p{N}]\)*$/u.test(last)) return query;
  return query + '*';
}

// The words a query looks for, for marking them in the results: phrases give their words,
// operators and the words after NOT give none.
export function queryTerms(query: string): string[] {
  const terms: string[] = [];
  const tokens = query.match(/"[^"]*"\*?|[^\s"]+/gu) ?? [];
  let negated = false;
  for (const token of tokens) {
    if (operators.has(token)) {
      negated = token === 'NOT';
      continue;
    }
    const words = token.replace(/^"|"\*?$/g, '').split(/\s+/);
    for (const raw of words) {
      const word = raw.replace(/\*+$/, '').replace(/^[()]+|[()]+$/g, '');
      if (!negated && /[\p{L}\p{N}]/u.test(word)) terms.push(word);
    }
    negated = false;
  }
  return terms;
}

// The text in pieces, the marked ones where a word of it starts with one of the terms (case
// ignored). Pieces, not markup: the page's text never becomes HTML.
export function markedPieces(text: string, terms: string[]): { text: string; mark: boolean }[] {
  const wanted = [...new Set(terms.map((t) => t.toLocaleLowerCase()))]
    .filter(Boolean)
    .sort((a, b) => b.length - a.length);
  if (!wanted.length || !text) return text ? [{ text, mark: false }] : [];
  const escaped = wanted.map((t) => t.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
  const pattern = new RegExp(`(?<![\\p{L}\\p{N}])(?:${escaped.join('|')})`, 'giu');
  const pieces: { text: string; mark: boolean }[] = [];
  let at = 0;
  for (const m of text.matchAll(pattern)) {
    if (!m[0]) continue;
    if (m.index! > at) pieces.push({ text: text.slice(at, m.index), mark: false });
    pieces.push({ text: m[0], mark: true });
    at = m.index! + m[0].length;
  }
  if (at < text.length) pieces.push({ text: text.slice(at), mark: false });
  return pieces;
}
