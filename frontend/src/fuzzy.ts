// Ranking for the command palette and the quick switcher: the query's characters must
// appear in order; runs of adjacent characters, starts of words and a short text score
// higher. Case is ignored.

export interface Match {
  score: number;
  // Indexes of the matched characters in the text, for highlighting.
  positions: number[];
}

function isBoundary(text: string, i: number): boolean {
  if (i === 0) return true;
  const before = text[i - 1]!;
  const here = text[i]!;
  return /[\s/_\-.]/.test(before) || (before === before.toLowerCase() && here !== here.toLowerCase());
}

export function fuzzyMatch(query: string, text: string): Match | null {
  const q = query.trim().toLowerCase();
  if (q === '') return { score: 0, positions: [] };
  const lower = text.toLowerCase();
  // A plain substring ranks above any scattered match.
  const at = lower.indexOf(q);
  if (at >= 0) {
    const positions = Array.from({ length: q.length }, (_, k) => at + k);
    return { score: 1000 - at * 2 - (text.length - q.length) * 0.1 + (isBoundary(text, at) ? 100 : 0), positions };
  }
  const positions: number[] = [];
  let score = 0;
  let from = 0;
  let previous = -2;
  for (const ch of q) {
    if (ch === ' ') continue;
    const i = lower.indexOf(ch, from);
    if (i < 0) return null;
    score += i === previous + 1 ? 15 : isBoundary(text, i) ? 10 : 1;
    positions.push(i);
    previous = i;
    from = i + 1;
  }
  return { score: score - text.length * 0.1, positions };
}

// The best `limit` items for the query, best first; ties keep the items' order.
export function rank<T>(query: string, items: readonly T[], key: (item: T) => string, limit = 50): T[] {
  return best(items, (item) => fuzzyMatch(query, key(item))?.score ?? null, limit);
}

// The palette's ranking: as rank(), except that an item whose own name (a screen's, for its
// "Go to" command) starts with the query comes before every item that only holds the word,
// so "calendar" finds Calendar itself rather than "New calendar event".
export function rankNamed<T>(
  query: string,
  items: readonly T[],
  key: (item: T) => string,
  name: (item: T) => string | undefined,
  limit = 50,
): T[] {
  const q = query.trim().toLowerCase();
  return best(
    items,
    (item) => {
      const own = q ? name(item)?.toLowerCase() : undefined;
      // Above any plain match (which stays under 1200); the fuller the name typed, the higher.
      if (own?.startsWith(q)) return 3000 - (own.length - q.length);
      return fuzzyMatch(query, key(item))?.score ?? null;
    },
    limit,
  );
}

// Kept in order as they come, so that the rest is never sorted.
function best<T>(items: readonly T[], score: (item: T) => number | null, limit: number): T[] {
  const top: T[] = [];
  const scores: number[] = [];
  items.forEach((item) => {
    const s = score(item);
    if (s === null || (top.length >= limit && s <= scores[scores.length - 1]!)) return;
    // After the equal ones: ties keep the items' order.
    let at = top.length;
    while (at > 0 && s > scores[at - 1]!) at--;
    top.splice(at, 0, item);
    scores.splice(at, 0, s);
    if (top.length > limit) {
      top.pop();
      scores.pop();
    }
  });
  return top;
}
