// Links between pages: wiki links ([[Page]], [[folder/Page#Heading|alias]]) and Markdown links
// to vault files ([text](folder/page.md)). Code spans and fenced code hold no links.
import { fenceReader } from './fences';

export interface PageLink {
  kind: 'wiki' | 'markdown';
  target: string; // as written, without #heading and |alias
  line: number; // counted from 1
}

const WIKI = /!?\[\[([^\]\n|#]*)(?:#[^\]\n|]*)?(?:\|[^\]\n]*)?\]\]/g;
const MARKDOWN = /!?\[[^\]\n]*\]\(\s*(<[^>\n]+>|[^)\s]+)(?:\s+"[^"\n]*")?\s*\)/g;
const INLINE_CODE = /`[^`\n]*`/g;

export function extractLinks(text: string): PageLink[] {
  const out: PageLink[] = [];
  const fenced = fenceReader();
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    if (fenced(line)) continue;
    const plain = line.replace(INLINE_CODE, (m) => ' '.repeat(m.length));
    for (const m of plain.matchAll(WIKI)) {
      const target = m[1]!.trim();
      if (target) out.push({ kind: 'wiki', target, line: i + 1 });
    }
    for (const m of plain.matchAll(MARKDOWN)) {
      let target = m[1]!;
      if (target.startsWith('<')) target = target.slice(1, -1);
      if (/^[a-z][a-z0-9+.-]*:/i.test(target) || target.startsWith('#')) continue; // URLs and anchors
      target = target.split('#')[0]!;
      try {
        target = decodeURIComponent(target);
      } catch {
        // a stray "%" stays as written
      }
      if (target) out.push({ kind: 'markdown', target, line: i + 1 });
    }
  }
  return out;
}

export function dirname(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '' : path.slice(0, slash);
}

export function basename(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

export function stem(path: string): string {
  const name = basename(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

export function isPage(path: string): boolean {
  return /\.md$/i.test(path);
}

// "a/./b/../c" → "a/c"; null when it climbs out of the vault.
export function normalizePath(path: string): string | null {
  const parts: string[] = [];
  for (const seg of path.split('/')) {
    if (seg === '' || seg === '.') continue;
    if (seg === '..') {
      if (parts.length === 0) return null;
      parts.pop();
    } else parts.push(seg);
  }
  return parts.join('/');
}

export function isHidden(path: string): boolean {
  return path.split('/').some((seg) => seg.startsWith('.'));
}

function withoutMd(text: string): string {
  return text.endsWith('.md') ? text.slice(0, -3) : text;
}

// Resolves link targets to vault paths as the rename rewrite reads them, so that the
// backlinks shown are the links a rename will rewrite. A wiki target names the exact page or
// path, else a page by name (exact case first, then any case), else for a target with "/"
// the one path ending in it; several candidates give none unless one lies in a "Wiki"
// folder. A Markdown destination is taken from the root with a leading "/", else relative
// to the linking page when that file exists, else from the root.
export class LinkResolver {
  private paths = new Set<string>();
  private byStem = new Map<string, string[]>();
  private byLower = new Map<string, string[]>();

  constructor(paths: Iterable<string> = []) {
    for (const p of paths) this.add(p);
  }

  add(path: string): void {
    if (isHidden(path) || this.paths.has(path)) return;
    this.paths.add(path);
    const s = withoutMd(basename(path));
    push(this.byStem, s, path);
    push(this.byLower, s.toLowerCase(), path);
  }

  remove(path: string): void {
    if (!this.paths.delete(path)) return;
    const s = withoutMd(basename(path));
    drop(this.byStem, s, path);
    drop(this.byLower, s.toLowerCase(), path);
  }

  has(path: string): boolean {
    return this.paths.has(path);
  }

  resolve(link: PageLink, from: string): string | null {
    return link.kind === 'markdown' ? this.resolveMarkdown(link.target, from) : this.resolveWiki(link.target);
  }

  resolveWiki(target: string): string | null {
    const trimmed = target.trim();
    if (!trimmed) return null;
    const page = withoutMd(trimmed) + '.md';
    if (this.paths.has(page)) return page;
    if (this.paths.has(trimmed)) return trimmed;
    if (!trimmed.includes('/')) {
      const s = withoutMd(trimmed);
      const exact = this.byStem.get(s);
      if (exact) return chooseWikiPage(exact);
      const lower = this.byLower.get(s.toLowerCase());
      return lower ? chooseWikiPage(lower) : null;
    }
    let found: string | null = null;
    for (const p of this.paths) {
      if (p.endsWith('/' + page) || p.endsWith('/' + trimmed)) {
        if (found !== null) return null;
        found = p;
      }
    }
    return found;
  }

  resolveMarkdown(target: string, from: string): string | null {
    if (target.startsWith('/')) return this.existing(normalizePath(target));
    const relative = normalizePath(dirname(from) + '/' + target);
    if (relative !== null && this.paths.has(relative)) return relative;
    return this.existing(normalizePath(target));
  }

  private existing(path: string | null): string | null {
    return path !== null && this.paths.has(path) ? path : null;
  }
}

function push(map: Map<string, string[]>, key: string, path: string): void {
  const list = map.get(key);
  if (list) list.push(path);
  else map.set(key, [path]);
}

function drop(map: Map<string, string[]>, key: string, path: string): void {
  const rest = (map.get(key) ?? []).filter((p) => p !== path);
  if (rest.length) map.set(key, rest);
  else map.delete(key);
}

function chooseWikiPage(paths: string[]): string | null {
  if (paths.length === 1) return paths[0]!;
  const wiki = paths.filter((p) => p.startsWith('Wiki/') || p.includes('/Wiki/'));
  return wiki.length === 1 ? wiki[0]! : null;
}
