// The graph's reading, off the page: each page's links and tags are taken from its text as it
// arrives and the text is let go, and the graph is resolved here, so that the page holds only
// what it draws. What was read of a vault's pages is kept, with the hash each had, so that a
// graph opened again reads only the pages that changed since.
import { graphOf, packGraph, summarise, type PackedGraph, type PageSummary } from '../graph/model';

interface Known {
  hash: string;
  summary: PageSummary;
}

export function graphHandlers() {
  const vaults = new Map<string, Map<string, Known>>();
  let known = new Map<string, Known>();
  let paths: string[] = [];
  let files: string[] = [];
  let summaries: (PageSummary | null)[] = [];
  return {
    // The vault's pages as the tree lists them (a hash each, "" where none is known), and all
    // its files, which links are resolved among: answers the indices of the pages to read.
    graph_pages: ({
      vault,
      pages,
      hashes,
      files: all,
    }: {
      vault: string;
      pages: string[];
      hashes: string[];
      files: string[];
    }): Int32Array => {
      const before = vaults.get(vault) ?? new Map<string, Known>();
      known = new Map();
      vaults.set(vault, known);
      paths = pages;
      files = all;
      summaries = new Array(pages.length).fill(null);
      const toRead: number[] = [];
      pages.forEach((path, i) => {
        const k = before.get(path);
        if (k && hashes[i] && k.hash === hashes[i]) {
          summaries[i] = k.summary;
          known.set(path, k);
        } else toRead.push(i);
      });
      return Int32Array.from(toRead);
    },
    // Texts the page read, by index into the pages given; a page that could not be read comes
    // with no text and stands without links.
    graph_texts: ({ items }: { items: { index: number; hash: string; text: string | null }[] }): void => {
      for (const { index, hash, text } of items) {
        const path = paths[index];
        if (path === undefined) continue;
        const summary = summarise(text ?? '');
        summaries[index] = summary;
        if (text !== null && hash) known.set(path, { hash, summary });
      }
    },
    // The graph of what has been read so far.
    graph_build: (): PackedGraph => packGraph(graphOf(paths, summaries, files)),
  };
}
