// The names drawn beside the graph's dots: the node under the pointer (or chosen in the list)
// and its neighbours, then the larger nodes wherever the view leaves room for their names —
// so a view zoomed out to a crowd names none of them, and one zoomed in names many.

export interface Placed {
  node: number;
  x: number; // the label's left edge, CSS pixels of the canvas
  y: number; // its vertical centre
  kind: 'focus' | 'near' | 'large';
}

export interface LabelInput {
  width: number;
  height: number;
  focus: number | null;
  neighbours: readonly number[]; // the focus node's, nearest first
  large: readonly number[]; // candidates by size, largest first
  at: (node: number) => { x: number; y: number } | null;
  radius: (node: number) => number; // the dot's radius on screen
  textWidth: (node: number) => number; // the label's width in pixels
}

export const LABEL_HEIGHT = 18;
// At most this many names at once: more would hide the graph and cost its turning speed.
export const MOST_LABELS = 40;
const MOST_NEAR = 24;
// A large node is named only with no other dot this near it (pixels): at the edge of a crowd
// too, its name would be read as a neighbour's.
const CLEAR = 20;

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

const overlaps = (a: Box, b: Box): boolean =>
  a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

export function placeLabels(input: LabelInput): Placed[] {
  const out: Placed[] = [];
  const boxes: Box[] = [];
  const seen = new Set<number>();
  const boxOf = (node: number, p: { x: number; y: number }): Box => {
    const left = p.x + input.radius(node) + 4;
    return { left, top: p.y - LABEL_HEIGHT / 2, right: left + input.textWidth(node), bottom: p.y + LABEL_HEIGHT / 2 };
  };
  const inView = (b: Box): boolean => b.right > 0 && b.left < input.width && b.bottom > 0 && b.top < input.height;
  const place = (node: number, kind: Placed['kind'], box: Box, p: { x: number; y: number }): void => {
    out.push({ node, x: box.left, y: p.y, kind });
    boxes.push(box);
    seen.add(node);
  };

  // The focus is always named, its neighbours where their names do not cover another's.
  if (input.focus !== null) {
    const p = input.at(input.focus);
    if (p) place(input.focus, 'focus', boxOf(input.focus, p), p);
  }
  let near = 0;
  for (const n of input.neighbours) {
    if (near >= MOST_NEAR || out.length >= MOST_LABELS) break;
    if (seen.has(n)) continue;
    const p = input.at(n);
    if (!p) continue;
    const box = boxOf(n, p);
    if (!inView(box) || boxes.some((b) => overlaps(b, box))) continue;
    place(n, 'near', box, p);
    near++;
  }

  // A large node's name needs room: no other candidate's dot under it, no name in its way.
  const points: { node: number; x: number; y: number }[] = [];
  for (const n of input.large) {
    const p = input.at(n);
    if (p && p.x >= 0 && p.y >= 0 && p.x <= input.width && p.y <= input.height) points.push({ node: n, ...p });
  }
  for (const c of points) {
    if (out.length >= MOST_LABELS) break;
    if (seen.has(c.node)) continue;
    const box = boxOf(c.node, c);
    if (box.right > input.width || boxes.some((b) => overlaps(b, box))) continue;
    const room = {
      left: c.x - input.radius(c.node) - 2,
      top: box.top - 2,
      right: box.right + 2,
      bottom: box.bottom + 2,
    };
    const crowded = (o: { x: number; y: number }): boolean =>
      (o.x >= room.left && o.x <= room.right && o.y >= room.top && o.y <= room.bottom) ||
      Math.hypot(o.x - c.x, o.y - c.y) < CLEAR;
    if (points.some((o) => o !== c && crowded(o))) continue;
    place(c.node, 'large', box, c);
  }
  return out;
}

// The shown name: the page's title, cut short with an ellipsis.
export function labelText(title: string, most = 32): string {
  const chars = [...title];
  return chars.length <= most ? title : chars.slice(0, most - 1).join('') + '…';
}

// Each node's neighbours, from the links as pairs (source, target, …), kept as one table so
// that a graph of many links costs two typed arrays; a node's list, the best connected first,
// is sorted when asked for.
export function neighbours(
  count: number,
  pairs: Int32Array,
): (node: number, degree: (n: number) => number) => number[] {
  const start = new Int32Array(count + 1);
  for (let k = 0; k < pairs.length; k += 2) {
    if (pairs[k] === pairs[k + 1]) continue;
    start[pairs[k]! + 1]!++;
    start[pairs[k + 1]! + 1]!++;
  }
  for (let i = 0; i < count; i++) start[i + 1]! += start[i]!;
  const fill = start.slice(0, count);
  const list = new Int32Array(start[count]!);
  for (let k = 0; k < pairs.length; k += 2) {
    const a = pairs[k]!;
    const b = pairs[k + 1]!;
    if (a === b) continue;
    list[fill[a]!++] = b;
    list[fill[b]!++] = a;
  }
  return (node, degree) => {
    if (node < 0 || node >= count) return [];
    const unique = [...new Set(list.subarray(start[node]!, start[node + 1]!))];
    return unique.sort((a, b) => degree(b) - degree(a) || a - b);
  };
}
