// Ranks page titles and paths for the quick switcher off the main thread: a vault may hold
// tens of thousands of pages.
import { rank } from '../fuzzy';
import { serve } from './protocol';

let entries: string[] = [];

serve({
  // args: the texts to rank from now on (page paths).
  index(args: { entries: string[] }) {
    entries = args.entries;
    return entries.length;
  },
  // args: the query and how many to answer; answers the best texts, best first.
  query(args: { query: string; limit?: number }) {
    return rank(args.query, entries, (e) => e, args.limit ?? 50);
  },
});
