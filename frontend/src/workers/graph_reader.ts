// The graph's reading, off the page: each page's links and tags are taken from its text as it
// arrives and the text let go; links are resolved at once among the vault's files, so that
// the graph grows by the links of each page read and a view of it (filtered, with degrees,
// the most linked pages, the folder and tag lists) costs the page nothing but drawing. What
// was read of a vault's pages is kept with the hash each had, so that a graph opened again
// reads only the pages that changed since.
import { LinkResolver } from '../links';
import { folderOf, summarise, titleOf, type PageSummary } from '../graph/model';

// What is kept of a page between readings: its links as one text (a kind letter and the
// target, a line each), which costs a hundred thousand pages far less than objects do.
interface Known {
  hash: string;
  links: string;
  tags: string[];
}

const packLinks = (links: PageSummary['links']): string =>
  links.map((l) => (l.kind === 'wiki' ? 'w' : 'm') + l.target).join('\n');

const unpack = (k: Known): PageSummary => ({
  links: k.links
    ? k.links
        .split('\n')
        .map((l) => ({ kind: l[0] === 'w' ? ('wiki' as const) : ('markdown' as const), target: l.slice(1), line: 0 }))
    : [],
  tags: k.tags,
});

export interface GraphView {
  read: number; // pages read so far (kept from before included)
  total: number;
  complete: boolean; // every page read
  folder: string; // the filter's folder; "" when the vault holds no such folder
  nodes: Int32Array; // the vault's page index of each node shown
  pairs: Int32Array; // links between the nodes shown, by node: source, target, source, target…
  degree: Int32Array; // each node's links in and out, among those shown
  largest: Int32Array; // nodes, the most linked first (a few hundred at most)
  links: number; // the links of every page read, shown or not
  // The folders and tags to filter by, when they changed since `known` (else absent).
  lists?: { folders: string[]; tags: string[]; version: number };
}

// Beyond a few hundred, no label would find room and no one reads down a list.
export const MOST_LISTED = 200;

// The first `most` of `items` by degree (highest first), ties in `tie`'s order: a count of each
// degree finds the cut, so only what is kept is sorted.
export function topByDegree(
  items: ArrayLike<number>,
  degree: (i: number) => number,
  most: number,
  tie: (a: number, b: number) => number,
): number[] {
  let high = 0;
  for (let k = 0; k < items.length; k++) high = Math.max(high, degree(items[k]!));
  const counts = new Int32Array(high + 2);
  for (let k = 0; k < items.length; k++) counts[degree(items[k]!)]!++;
  let cut = high;
  let taken = counts[high]!;
  while (cut > 0 && taken < most) taken += counts[--cut]!;
  const kept: number[] = [];
  for (let k = 0; k < items.length; k++) if (degree(items[k]!) >= cut) kept.push(items[k]!);
  kept.sort((a, b) => degree(b) - degree(a) || tie(a, b));
  return kept.slice(0, most);
}

type Listed = string[] | string;
const listed = (l: Listed): string[] => (typeof l !== 'string' ? l : l ? l.split('\0') : []);

export function graphReader() {
  const vaults = new Map<string, Map<string, Known>>();
  let known = new Map<string, Known>();
  let paths: string[] = [];
  let hashes: string[] = [];
  let lower: string[] | null = null;
  let index = new Map<string, number>();
  let resolver = new LinkResolver();
  let taken = new Uint8Array(0); // whether each page has been read
  let targets: (Int32Array | null)[] = []; // each page's resolved links, no page twice
  let linkCount = 0;
  let read = 0;
  let folderIds = new Int32Array(0);
  let folderNames: string[] = [];
  let tagIds: (Int32Array | null)[] = [];
  let tagNames: string[] = [];
  let tagIndex = new Map<string, number>();
  let listsVersion = 0;
  // The last view, which "Find a page" searches.
  let view: { nodes: Int32Array; degree: Int32Array } = { nodes: new Int32Array(0), degree: new Int32Array(0) };

  const take = (i: number, summary: PageSummary): void => {
    const path = paths[i]!;
    if (!taken[i]) read++;
    else linkCount -= targets[i]?.length ?? 0;
    taken[i] = 1;
    const out = new Set<number>();
    for (const link of summary.links) {
      const to = resolver.resolve(link, path);
      const t = to === null ? undefined : index.get(to);
      if (t !== undefined && t !== i) out.add(t);
    }
    targets[i] = Int32Array.from(out);
    linkCount += out.size;
    const ids: number[] = [];
    for (const tag of summary.tags) {
      let id = tagIndex.get(tag);
      if (id === undefined) {
        id = tagNames.length;
        tagNames.push(tag);
        tagIndex.set(tag, id);
        listsVersion++;
      }
      ids.push(id);
    }
    tagIds[i] = ids.length ? Int32Array.from(ids) : null;
  };

  return {
    // The vault's pages as the tree lists them (a hash each, "" where none is known) and all
    // its files, among which links are resolved, each list as it is or as one text joined by
    // NULs: answers the indices of the pages to read.
    graph_pages: (given: { vault: string; pages: Listed; hashes: Listed; files: Listed }): Int32Array => {
      const args = {
        vault: given.vault,
        pages: listed(given.pages),
        hashes: listed(given.hashes),
        files: listed(given.files),
      };
      const before = vaults.get(args.vault) ?? new Map<string, Known>();
      known = new Map();
      vaults.set(args.vault, known);
      paths = args.pages;
      hashes = args.hashes;
      lower = null;
      index = new Map(paths.map((p, i) => [p, i]));
      resolver = new LinkResolver(args.files);
      taken = new Uint8Array(paths.length);
      targets = new Array<Int32Array | null>(paths.length).fill(null);
      tagIds = new Array<Int32Array | null>(paths.length).fill(null);
      tagNames = [];
      tagIndex = new Map();
      linkCount = 0;
      read = 0;
      const folders = new Map<string, number>();
      folderIds = new Int32Array(paths.length);
      folderNames = [];
      paths.forEach((p, i) => {
        const f = folderOf(p);
        let id = folders.get(f);
        if (id === undefined) {
          id = folderNames.length;
          folderNames.push(f);
          folders.set(f, id);
        }
        folderIds[i] = id;
      });
      listsVersion++;
      const toRead: number[] = [];
      paths.forEach((path, i) => {
        const k = before.get(path);
        if (k && args.hashes[i] && k.hash === args.hashes[i]) {
          take(i, unpack(k));
          known.set(path, k);
        } else toRead.push(i);
      });
      return Int32Array.from(toRead);
    },

    // Texts the page read, by index into the pages; a page that could not be read comes with
    // no text and stands without links.
    // Without a hash, the page's is the one the list gave.
    graph_texts: ({ items }: { items: { index: number; hash?: string; text: string | null }[] }): void => {
      for (const { index: i, hash = hashes[i], text } of items) {
        const path = paths[i];
        if (path === undefined) continue;
        const summary = summarise(text ?? '');
        take(i, summary);
        if (text !== null && hash) known.set(path, { hash, links: packLinks(summary.links), tags: summary.tags });
      }
    },

    // The graph read so far, filtered: the pages in a folder (and below it) and with a tag,
    // links between them only.
    graph_view: ({ folder, tag, known: seen }: { folder: string; tag: string; known: number }): GraphView => {
      const n = paths.length;
      if (folder && !folderNames.some((f) => f === folder || f.startsWith(folder + '/'))) folder = '';
      const folderOk = folderNames.map((f) => !folder || f === folder || f.startsWith(folder + '/'));
      const wanted = tag.toLowerCase();
      const tagOk = tagNames.map((t) => t.toLowerCase() === wanted);
      const renumber = new Int32Array(n).fill(-1);
      const kept: number[] = [];
      for (let i = 0; i < n; i++) {
        if (!folderOk[folderIds[i]!]) continue;
        if (tag) {
          const ids = tagIds[i];
          if (!ids || !ids.some((id) => tagOk[id])) continue;
        }
        renumber[i] = kept.length;
        kept.push(i);
      }
      const nodes = Int32Array.from(kept);
      const degree = new Int32Array(nodes.length);
      let pairs = new Int32Array(linkCount * 2);
      let m = 0;
      for (let s = 0; s < nodes.length; s++) {
        const out = targets[nodes[s]!];
        if (!out) continue;
        for (let k = 0; k < out.length; k++) {
          const t = renumber[out[k]!]!;
          if (t < 0) continue;
          pairs[m++] = s;
          pairs[m++] = t;
          degree[s]!++;
          degree[t]!++;
        }
      }
      pairs = pairs.slice(0, m);
      view = { nodes, degree };
      const all = new Int32Array(nodes.length);
      for (let k = 0; k < all.length; k++) all[k] = k;
      const largest = Int32Array.from(
        topByDegree(
          all,
          (i) => degree[i]!,
          MOST_LISTED,
          (a, b) => a - b,
        ),
      );
      const out: GraphView = {
        read,
        total: n,
        complete: read === n,
        folder,
        nodes,
        pairs,
        degree,
        largest,
        links: linkCount,
      };
      if (seen !== listsVersion)
        out.lists = {
          folders: folderNames.filter(Boolean).sort(),
          tags: [...tagNames].sort((a, b) => a.localeCompare(b)),
          version: listsVersion,
        };
      return out;
    },

    // The page list of the last view: its nodes whose path holds `query` (any case), the most
    // linked first, then by title.
    graph_find: ({ query }: { query: string }): Int32Array => {
      const q = query.trim().toLowerCase();
      const { nodes, degree } = view;
      let items: ArrayLike<number>;
      if (q) {
        lower ??= paths.map((p) => p.toLowerCase());
        const found: number[] = [];
        for (let k = 0; k < nodes.length; k++) if (lower[nodes[k]!]!.includes(q)) found.push(k);
        items = found;
      } else {
        const every = new Int32Array(nodes.length);
        for (let k = 0; k < every.length; k++) every[k] = k;
        items = every;
      }
      const titles = new Map<number, string>();
      const title = (k: number): string => {
        let t = titles.get(k);
        if (t === undefined) titles.set(k, (t = titleOf(paths[nodes[k]!]!)));
        return t;
      };
      return Int32Array.from(
        topByDegree(
          items,
          (k) => degree[k]!,
          MOST_LISTED,
          (a, b) => title(a).localeCompare(title(b)),
        ),
      );
    },
  };
}

export type GraphReader = ReturnType<typeof graphReader>;
