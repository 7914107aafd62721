// Wiki-link completion from the vault's file list: what the person typed after "[[" matched
// against page names and paths, and the link that still names the page.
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

// Higher is better; -1 when the query does not match. Paths are stored in NFC; what is typed
// may come decomposed ("e" and a combining accent), and is compared as the same name.
function score(query: string, path: string): number {
  const q = query.normalize('NFC').toLowerCase();
  const name = withoutMd(basename(path)).toLowerCase();
  const full = withoutMd(path).toLowerCase();
  if (!q) return 1;
  if (name === q) return 100;
  if (name.startsWith(q)) return 80 - Math.min(name.length - q.length, 20) / 2;
  if (name.split(/[\s_\-.]+/).some((w) => w.startsWith(q))) return 60;
  if (name.includes(q)) return 50;
  if (full.includes(q)) return 30;
  // The letters in order, as a last resort.
  let at = 0;
  for (const ch of full) if (ch === q[at]) at++;
  return at === q.length ? 10 : -1;
}

// `from` is the page the link is written into.
export function wikiCompletions(
  query: string,
  paths: string[],
  resolver: LinkResolver,
  limit = 50,
  from: string | null = null,
): Completion[] {
  const hits: Completion[] = [];
  for (const path of paths) {
    if (isHidden(path)) continue;
    const s = score(query.trim(), path);
    if (s < 0) continue;
    const slash = path.lastIndexOf('/');
    hits.push({
      path,
      label: withoutMd(basename(path)),
      detail: slash < 0 ? '' : path.slice(0, slash),
      insert: '',
      score: s + (/\.md$/.test(path) ? 5 : 0),
    });
  }
  hits.sort((a, b) => b.score - a.score || a.path.length - b.path.length || (a.path < b.path ? -1 : 1));
  const top = hits.slice(0, limit);
  for (const h of top) {
    const target = wikiTarget(h.path, resolver);
    if (target !== null) h.insert = target;
    else h.markdown = markdownLink(h.path, from);
  }
  return top;
}

// The text between an unclosed "[[" and the cursor, or null when the cursor is not in one.
export function openWikiLink(lineBefore: string): { query: string; from: number } | null {
  const at = lineBefore.lastIndexOf('[[');
  if (at < 0) return null;
  const query = lineBefore.slice(at + 2);
  if (query.includes(']]') || query.includes('|') || query.includes('#')) return null;
  return { query, from: at + 2 };
}
