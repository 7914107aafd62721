// Wiki-link completion and the quick switcher from the vault's file list: what the person typed
// after "[[" (or in the switcher) matched against page names and paths, and the link that still
// names the page.
import { basename, isHidden, LinkResolver } from '../links';
import { markdownLink, wikiTarget } from './page_link';

export interface Completion {
  path: string;
  label: string; // the page's name
  detail: string; // its folder
  insert: string; // the link target to write
  // For a page no wiki link can name: the Markdown link that replaces the typed "[[…".
  markdown?: string;
  score: number;
}

function withoutMd(p: string): string {
  return p.replace(/\.md$/, '');
}

const SEPARATOR = /[\s_\-.]/;

// The characters of `q` in order in `full`, as a last resort. A character outside the basic
// plane in `full` is one character: it never matches a half of one typed.
function inOrder(q: string, full: string): boolean {
  let at = 0;
  if (!/[\ud800-\udfff]/.test(q)) {
    let from = 0;
    while (at < q.length) {
      const i = full.indexOf(q[at]!, from);
      if (i < 0) return false;
      at++;
      from = i + 1;
    }
    return true;
  }
  for (let i = 0; i < full.length && at < q.length; i++) {
    const c = full.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < full.length) {
      const d = full.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        i++;
        continue;
      }
    }
    if (c === q.charCodeAt(at)) at++;
  }
  return at === q.length;
}

// Higher is better; -1 when the query does not match. `q` is the typed text trimmed, in NFC
// and lower case; `name` and `full` the page's name and path without ".md", in lower case.
// A name of words: one that starts with the query ranks above one that only holds it.
function score(q: string, qSeparated: boolean, name: string, full: string): number {
  const at = name.indexOf(q);
  if (at === 0) return name.length === q.length ? 100 : 80 - Math.min(name.length - q.length, 20) / 2;
  if (at > 0) {
    if (!qSeparated) for (let i = at; i > 0; i = name.indexOf(q, i + 1)) if (SEPARATOR.test(name[i - 1]!)) return 60;
    return 50;
  }
  if (full.includes(q)) return 30;
  return inOrder(q, full) ? 10 : -1;
}

// What one query matched: the pages (by index) and the best of them for a limit.
interface Matched {
  q: string;
  hits: Int32Array;
  limit: number;
  top: number[];
  scores: number[];
}

// How many narrower queries are kept: a name typed out letter by letter, and taken back.
const TRAIL = 64;

// One file list's pages, named in lower case once: each key of a query that grows is matched
// against what the key before it matched, never the whole list again.
export class PageNames {
  private paths: string[] = [];
  private names: string[] = [];
  private fulls: string[] = [];
  private pages: boolean[] = [];
  // Queries typed, each a prefix of the next.
  private trail: Matched[] = [];

  constructor(paths: readonly string[]) {
    for (const path of paths) {
      if (isHidden(path)) continue;
      this.paths.push(path);
      this.names.push(withoutMd(basename(path)).toLowerCase());
      this.fulls.push(withoutMd(path).toLowerCase());
      this.pages.push(/\.md$/.test(path));
    }
  }

  get size(): number {
    return this.paths.length;
  }

  // Ordered best first: the score, then the shorter path, then the path.
  private before(a: number, sa: number, b: number, sb: number): boolean {
    if (sa !== sb) return sa > sb;
    const pa = this.paths[a]!;
    const pb = this.paths[b]!;
    if (pa.length !== pb.length) return pa.length < pb.length;
    return pa < pb;
  }

  // The best `limit` pages for the query, best first, with their scores.
  best(query: string, limit: number): { paths: string[]; scores: number[]; hits: number } {
    const q = query.trim().normalize('NFC').toLowerCase();
    const m = this.match(q, limit);
    return { paths: m.top.map((i) => this.paths[i]!), scores: m.scores, hits: m.hits.length };
  }

  private match(q: string, limit: number): Matched {
    while (this.trail.length && !q.startsWith(this.trail[this.trail.length - 1]!.q)) this.trail.pop();
    const last = this.trail[this.trail.length - 1];
    if (last && last.q === q && last.limit === limit) return last;
    const found = this.scan(q, limit, last ? last.hits : null);
    if (q) {
      if (last?.q === q) this.trail.pop();
      this.trail.push(found);
      if (this.trail.length > TRAIL) this.trail.shift();
    }
    return found;
  }

  // Every page among `among` (all when null) that the query matches, scored once each; the
  // best kept in order as they come, so that the rest is never sorted.
  private scan(q: string, limit: number, among: Int32Array | null): Matched {
    const count = among ? among.length : this.paths.length;
    const hits = new Int32Array(count);
    let n = 0;
    const top: number[] = [];
    const scores: number[] = [];
    const separated = SEPARATOR.test(q);
    for (let k = 0; k < count; k++) {
      const i = among ? among[k]! : k;
      let s = q ? score(q, separated, this.names[i]!, this.fulls[i]!) : 1;
      if (s < 0) continue;
      hits[n++] = i;
      if (this.pages[i]) s += 5;
      const worst = top.length - 1;
      if (top.length >= limit && !this.before(i, s, top[worst]!, scores[worst]!)) continue;
      let at = top.length;
      while (at > 0 && this.before(i, s, top[at - 1]!, scores[at - 1]!)) at--;
      top.splice(at, 0, i);
      scores.splice(at, 0, s);
      if (top.length > limit) {
        top.pop();
        scores.pop();
      }
    }
    return { q, hits: hits.slice(0, n), limit, top, scores };
  }
}

// `from` is the page the link is written into. `pages` is the vault's file list, or its
// PageNames kept while the list stays the same.
export function wikiCompletions(
  query: string,
  pages: readonly string[] | PageNames,
  resolver: LinkResolver,
  limit = 50,
  from: string | null = null,
): Completion[] {
  const names = pages instanceof PageNames ? pages : new PageNames(pages);
  const found = names.best(query, limit);
  return found.paths.map((path, k) => {
    const slash = path.lastIndexOf('/');
    const hit: Completion = {
      path,
      label: withoutMd(basename(path)),
      detail: slash < 0 ? '' : path.slice(0, slash),
      insert: '',
      score: found.scores[k]!,
    };
    const target = wikiTarget(path, resolver);
    if (target !== null) hit.insert = target;
    else hit.markdown = markdownLink(path, from);
    return hit;
  });
}

// The text between an unclosed "[[" and the cursor, or null when the cursor is not in one.
export function openWikiLink(lineBefore: string): { query: string; from: number } | null {
  const at = lineBefore.lastIndexOf('[[');
  if (at < 0) return null;
  const query = lineBefore.slice(at + 2);
  if (query.includes(']]') || query.includes('|') || query.includes('#')) return null;
  return { query, from: at + 2 };
}
