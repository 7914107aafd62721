// The graph's logic without the page: wiki links read from page texts, resolved to pages,
// and the nodes and links of the folders and tags a user asks for.
import { extractLinks, LinkResolver, linksAndReadableText, readableText, type PageLink } from '../links';

export interface PageText {
  path: string;
  text: string;
}

export interface GraphNode {
  id: string; // the page's path
  title: string;
  folder: string; // "" at the top
  tags: string[];
  degree: number; // links in and out
}

export interface GraphLink {
  source: number; // index into nodes
  target: number;
}

export interface Graph {
  nodes: GraphNode[];
  links: GraphLink[];
}

const inlineTag = /(?:^|\s)#([\p{L}\p{N}_/-]+)/gu;

// The targets a page links to, as written (without heading or alias), read as the notes and
// a rename read them.
export function linkTargets(text: string): string[] {
  return extractLinks(text).map((l) => l.target);
}

// Front-matter tags (an inline list or one per line) and #tags in the text (`readable`, the
// page's readable body when the caller has read it already).
export function pageTags(text: string, readable?: string): string[] {
  const tags = new Set<string>();
  const front = /^---\r?\n([\s\S]*?)\r?\n---/.exec(text);
  let body = text;
  if (front) {
    body = text.slice(front[0].length);
    const inline = /^tags:\s*\[([^\]]*)\]/m.exec(front[1]!);
    if (inline) for (const t of inline[1]!.split(',')) tags.add(t.trim().replace(/^["'#]+|["']+$/g, ''));
    const block = /^tags:\s*\r?\n((?:\s*-\s*.+\r?\n?)+)/m.exec(front[1]!);
    if (block)
      for (const line of block[1]!.split(/\r?\n/)) {
        const t = line
          .replace(/^\s*-\s*/, '')
          .trim()
          .replace(/^["'#]+|["']+$/g, '');
        if (t) tags.add(t);
      }
    const single = /^tags:[ \t]*([^\s[\]][^\n]*)$/m.exec(front[1]!);
    if (single) for (const t of single[1]!.split(/[,\s]+/)) if (t) tags.add(t.replace(/^#/, ''));
  }
  for (const m of (readable ?? readableText(body)).matchAll(inlineTag)) tags.add(m[1]!);
  tags.delete('');
  return [...tags];
}

const stem = (path: string): string => (path.split('/').pop() ?? path).replace(/\.md$/i, '');

// Resolves a link as the backlinks do, through the one LinkResolver, so that the graph draws
// exactly the links the backlinks list. `files`: every file of the vault, as the backlinks
// know them (a file that is no page can make a name or a path ambiguous).
export function resolver(files: Iterable<string>): (link: PageLink, from: string) => string | null {
  const links = new LinkResolver(files);
  return (link, from) => links.resolve(link, from);
}

// What the graph keeps of a page once read: its links as written and its tags, not its text.
export interface PageSummary {
  links: PageLink[];
  tags: string[];
}

// Each page is read once for both its tags and its links.
export function summarise(text: string): PageSummary {
  const read = linksAndReadableText(text);
  return { links: read.links, tags: pageTags(text, read.readable) };
}

export const folderOf = (path: string): string => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');
export const titleOf = stem;

export function buildGraph(pages: PageText[], files: Iterable<string> = pages.map((p) => p.path)): Graph {
  const read = pages.map((p) => summarise(p.text));
  const nodes: GraphNode[] = pages.map((p, i) => ({
    id: p.path,
    title: stem(p.path),
    folder: folderOf(p.path),
    tags: read[i]!.tags,
    degree: 0,
  }));
  const index = new Map(nodes.map((n, i) => [n.id, i]));
  const resolve = resolver(files);
  const seen = new Set<string>();
  const links: GraphLink[] = [];
  pages.forEach((p, source) => {
    for (const link of read[source]!.links) {
      const to = resolve(link, p.path);
      const target = to === null ? undefined : index.get(to);
      if (target === undefined || target === source) continue;
      const key = `${source}>${target}`;
      if (seen.has(key)) continue;
      seen.add(key);
      links.push({ source, target });
      nodes[source]!.degree++;
      nodes[target]!.degree++;
    }
  });
  return { nodes, links };
}

// The pages in a folder (and below it) and with a tag; links between them only.
export function filterGraph(g: Graph, folder: string, tag: string): Graph {
  const keep = g.nodes.map(
    (n) =>
      (!folder || n.folder === folder || n.folder.startsWith(folder + '/')) &&
      (!tag || n.tags.some((t) => t.toLowerCase() === tag.toLowerCase())),
  );
  const renumber = new Map<number, number>();
  const nodes: GraphNode[] = [];
  g.nodes.forEach((n, i) => {
    if (!keep[i]) return;
    renumber.set(i, nodes.length);
    nodes.push({ ...n, degree: 0 });
  });
  const links: GraphLink[] = [];
  for (const l of g.links) {
    const s = renumber.get(l.source);
    const t = renumber.get(l.target);
    if (s === undefined || t === undefined) continue;
    links.push({ source: s, target: t });
    nodes[s]!.degree++;
    nodes[t]!.degree++;
  }
  return { nodes, links };
}

// A node's radius: grows with the root of its links, so hubs stand out without hiding the rest.
export const nodeRadius = (degree: number): number => 3 + Math.sqrt(degree) * 1.6;
