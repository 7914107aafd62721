// Search as the person types: one query at a time after a short pause, and an answer that
// arrives after a newer query was sent is dropped, so results never jump back.
import type { Invoke } from "./vault_feed";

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

export const SEARCH_DELAY_MS = 120;

export class SearchBox {
  private seq = 0;
  private cancel: (() => void) | null = null;
  scope: SearchScope = {};

  constructor(
    private invoke: Invoke,
    private show: (hits: SearchHit[], query: string) => void,
    private fail: (error: { code: string; message: string }, query: string) => void,
    private schedule: (run: () => void, ms: number) => () => void = (run, ms) => {
      const t = setTimeout(run, ms);
      return () => clearTimeout(t);
    },
  ) {}

  typed(query: string): void {
    this.cancel?.();
    const mine = ++this.seq;
    if (!query.trim()) {
      this.show([], query);
      return;
    }
    this.cancel = this.schedule(() => void this.run(query, mine), SEARCH_DELAY_MS);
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
