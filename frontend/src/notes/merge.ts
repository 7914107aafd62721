// Line-based three-way merge of two versions of a page that grew from one base. Regions that
// only one side changed are taken from that side; regions both changed differently are kept
// side by side between markers, for the person to settle in the merge editor.

export interface MergeResult {
  text: string;
  conflicts: number;
}

export const MARK_MINE = '<<<<<<< this device';
export const MARK_SPLIT = '=======';
export const MARK_THEIRS = '>>>>>>> the other version';

// Past this many line pairs the middle of a diff is treated as one changed block: the
// merge stays quick on huge pages and is still correct, only coarser.
const MAX_CELLS = 4_000_000;

// For each line of `a`, the index of the line of `b` it is matched with in a longest
// common subsequence, or -1.
export function matchLines(a: string[], b: string[]): Int32Array {
  const match = new Int32Array(a.length).fill(-1);
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) {
    match[start] = start;
    start++;
  }
  let endA = a.length;
  let endB = b.length;
  while (endA > start && endB > start && a[endA - 1] === b[endB - 1]) {
    endA--;
    endB--;
    match[endA] = endB;
  }
  const n = endA - start;
  const m = endB - start;
  if (n === 0 || m === 0 || n * m > MAX_CELLS) return match;
  // Suffix LCS lengths, one row per line of a.
  const width = m + 1;
  const table = new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      table[i * width + j] =
        a[start + i] === b[start + j]
          ? table[(i + 1) * width + j + 1]! + 1
          : Math.max(table[(i + 1) * width + j]!, table[i * width + j + 1]!);
    }
  }
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[start + i] === b[start + j]) {
      match[start + i] = start + j;
      i++;
      j++;
    } else if (table[(i + 1) * width + j]! >= table[i * width + j + 1]!) i++;
    else j++;
  }
  return match;
}

function same(x: string[], y: string[]): boolean {
  return x.length === y.length && x.every((line, k) => line === y[k]);
}

export function merge3(base: string, mine: string, theirs: string): MergeResult {
  if (mine === theirs) return { text: mine, conflicts: 0 };
  if (mine === base) return { text: theirs, conflicts: 0 };
  if (theirs === base) return { text: mine, conflicts: 0 };
  const o = base.split('\n');
  const a = mine.split('\n');
  const b = theirs.split('\n');
  const toA = matchLines(o, a);
  const toB = matchLines(o, b);
  const out: string[] = [];
  let conflicts = 0;
  let i = 0;
  let ia = 0;
  let ib = 0;
  while (i < o.length || ia < a.length || ib < b.length) {
    if (i < o.length && toA[i] === ia && toB[i] === ib) {
      out.push(o[i]!);
      i++;
      ia++;
      ib++;
      continue;
    }
    // The changed region runs to the next base line both sides kept.
    let j = i;
    while (j < o.length && (toA[j]! < 0 || toB[j]! < 0)) j++;
    const ja = j < o.length ? toA[j]! : a.length;
    const jb = j < o.length ? toB[j]! : b.length;
    const chunkO = o.slice(i, j);
    const chunkA = a.slice(ia, ja);
    const chunkB = b.slice(ib, jb);
    if (same(chunkA, chunkO)) out.push(...chunkB);
    else if (same(chunkB, chunkO) || same(chunkA, chunkB)) out.push(...chunkA);
    else {
      conflicts++;
      out.push(MARK_MINE, ...chunkA, MARK_SPLIT, ...chunkB, MARK_THEIRS);
    }
    i = j;
    ia = ja;
    ib = jb;
  }
  return { text: out.join('\n'), conflicts };
}

// Two versions without their common base (a conflict copy and its page): the lines both
// share stand in for the base, so lines only one side has are kept and lines each side
// changed in the same place are marked.
export function mergeBoth(mine: string, theirs: string): MergeResult {
  const a = mine.split('\n');
  const match = matchLines(a, theirs.split('\n'));
  const shared = a.filter((_, i) => match[i]! >= 0);
  return merge3(shared.join('\n'), mine, theirs);
}

// The lines of `after` (1-based) that `before` does not have: what a merge brought into the
// page this device had.
export function broughtLines(before: string, after: string): number[] {
  const a = after.split('\n');
  const match = matchLines(a, before.split('\n'));
  const out: number[] = [];
  for (let i = 0; i < a.length; i++) if (match[i]! < 0) out.push(i + 1);
  return out;
}
