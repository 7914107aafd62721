// Which pages link to a page. Each page's links are kept as written; they are resolved
// against the vault's file list when asked, since a file appearing or going can change
// where a wiki link by name points.
import { extractLinks, isPage, LinkResolver, type PageLink } from '../links';

export interface Backlink {
  from: string;
  line: number;
  context: string; // the linking line, trimmed and cut short
}

interface PageLinks {
  links: PageLink[];
  lines: Map<number, string>;
}

const CONTEXT_MAX = 160;

export class BacklinkIndex {
  private resolver = new LinkResolver();
  private files = new Set<string>();
  private pages = new Map<string, PageLinks>();
  private incoming: Map<string, Backlink[]> | null = null;

  // Files known to exist, pages or not (a link may name an image).
  setFiles(paths: Iterable<string>): void {
    this.resolver = new LinkResolver();
    this.files = new Set();
    for (const p of paths) this.addFile(p);
    for (const p of [...this.pages.keys()]) if (!this.files.has(p)) this.pages.delete(p);
    this.incoming = null;
  }

  addFile(path: string): void {
    if (this.files.has(path)) return;
    this.files.add(path);
    this.resolver.add(path);
    this.incoming = null;
  }

  setPage(path: string, text: string): void {
    this.addFile(path);
    if (!isPage(path)) return;
    const links = extractLinks(text);
    const lines = new Map<number, string>();
    if (links.length) {
      const all = text.split('\n');
      for (const l of links) {
        const line = (all[l.line - 1] ?? '').trim();
        lines.set(l.line, line.length > CONTEXT_MAX ? line.slice(0, CONTEXT_MAX - 1) + '…' : line);
      }
    }
    this.pages.set(path, { links, lines });
    this.incoming = null;
  }

  remove(path: string): void {
    this.files.delete(path);
    this.resolver.remove(path);
    this.pages.delete(path);
    this.incoming = null;
  }

  // The page's links move with it; other pages' links are rewritten by the rename itself
  // and arrive as their own changes.
  rename(from: string, to: string): void {
    const page = this.pages.get(from);
    this.remove(from);
    this.addFile(to);
    if (page && isPage(to)) this.pages.set(to, page);
  }

  hasPage(path: string): boolean {
    return this.pages.has(path);
  }

  backlinks(path: string): Backlink[] {
    if (!this.incoming) this.incoming = this.build();
    return this.incoming.get(path) ?? [];
  }

  private build(): Map<string, Backlink[]> {
    const out = new Map<string, Backlink[]>();
    for (const [from, page] of this.pages) {
      const seen = new Set<string>();
      for (const link of page.links) {
        const to = this.resolver.resolve(link, from);
        if (to === null || to === from) continue;
        const key = to + '\n' + link.line;
        if (seen.has(key)) continue;
        seen.add(key);
        const entry = { from, line: link.line, context: page.lines.get(link.line) ?? '' };
        const list = out.get(to);
        if (list) list.push(entry);
        else out.set(to, [entry]);
      }
    }
    for (const list of out.values())
      list.sort((a, b) => (a.from < b.from ? -1 : a.from > b.from ? 1 : a.line - b.line));
    return out;
  }
}
