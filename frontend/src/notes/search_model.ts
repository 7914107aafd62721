// Search as the person types: one query at a time, the newest typed next, and an answer to a
// query older than what the box holds is dropped, so results never jump back.
import type { Invoke } from "./vault_feed";
import type { ReadGate } from "./read_gate";

export interface SearchHit {
  vault: string;
  path: string;
  title: string;
  heading: string | null;
  anchor: string | null;
  snippet: string;
  score: number | null;
}

export interface SearchScope {
  space?: string; // a space's name; none: every vault
  vaults?: string[];
  kind?: "note" | "source";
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
    const args: Record<string, unknown> = { q: query, limit: 50 };
    if (this.scope.space) args.space = this.scope.space;
    if (this.scope.vaults) args.vaults = this.scope.vaults;
    if (this.scope.kind) args.kind = this.scope.kind;
    try {
      const hits = await this.invoke<SearchHit[]>("search", args);
      if (mine === this.seq) this.show(hits, query);
    } catch (error) {
      if (mine === this.seq) this.fail(error as { code: string; message: string }, query);
    }
  }
}
