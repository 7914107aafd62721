// A long list drawn a window at a time: only the rows in and near the view exist as elements;
// the rest stand as the space their heights take. Two choices make each list:
//
// - its heights: fixed (every row the same), or measured, where a row's height is learnt when
//   it is drawn, kept by the row's key, and a row not yet drawn takes the average of those
//   measured with the same estimate (or the estimate itself before any was);
// - what stays in view when the items change or new heights are learnt: nothing in particular
//   ('none'), the row at the view's top where it was ('anchor'), or, for a conversation, the
//   end when the view was at the end and the anchor otherwise ('end').
//
// The arithmetic (heights, tops, what to draw, where the view goes) is `ListModel`, with no
// page in it; `WindowedList` lays the rows out in a scroller, either placed absolutely in a
// host sized to the whole list, or in the host's own flow between two paddings (so that CSS
// can still align each row, as the messages do).

export type Heights<T> = { fixed: number } | { estimate: (item: T) => number };

export type Keep = 'none' | 'anchor' | 'end';

// A row at the view's top, and how far below the view's top it begins (negative when its top
// is above the view).
export interface Anchor {
  key: string;
  offset: number;
}

interface Seen {
  n: number;
  sum: number;
}

export class ListModel<T> {
  private items: readonly T[] = [];
  private keys: string[] = [];
  private estimates = new Float64Array(0);
  private sizes = new Float64Array(0);
  private tops = new Float64Array(1);
  // Measured heights by key: kept across changes of the items when the list has keys.
  private readonly known = new Map<string, number>();
  // By estimate: the measured rows' heights, for those not yet measured.
  private readonly seen = new Map<number, Seen>();

  constructor(
    readonly heights: Heights<T>,
    private readonly keyOf?: (item: T, index: number) => string,
  ) {}

  get length(): number {
    return this.items.length;
  }

  get total(): number {
    return this.tops[this.items.length]!;
  }

  item(i: number): T | undefined {
    return this.items[i];
  }

  key(i: number): string {
    return this.keys[i]!;
  }

  indexOf(key: string): number {
    return this.keys.indexOf(key);
  }

  top(i: number): number {
    return this.tops[Math.max(0, Math.min(i, this.items.length))]!;
  }

  height(i: number): number {
    return this.sizes[i] ?? 0;
  }

  get fixed(): boolean {
    return 'fixed' in this.heights;
  }

  // New items. Without keys a row is known by its place, so what was measured is forgotten.
  set(items: readonly T[]): void {
    this.items = items;
    this.keys = items.map((item, i) => (this.keyOf ? this.keyOf(item, i) : String(i)));
    if (!this.keyOf) this.known.clear();
    const h = this.heights;
    this.estimates =
      'fixed' in h
        ? new Float64Array(items.length).fill(h.fixed)
        : Float64Array.from(items, (item) => h.estimate(item));
    this.sizes = new Float64Array(items.length);
    for (let i = 0; i < items.length; i++) this.sizes[i] = this.guess(i);
    this.layout();
  }

  // A drawn row's height; answers whether it moved anything. A fixed list learns nothing.
  measured(i: number, px: number): boolean {
    if (this.fixed || px <= 0 || i < 0 || i >= this.items.length) return false;
    const key = this.keys[i]!;
    const before = this.known.get(key);
    if (before === px) return false;
    const e = this.estimates[i]!;
    const s = this.seen.get(e) ?? { n: 0, sum: 0 };
    if (before === undefined) s.n++;
    s.sum += px - (before ?? 0);
    this.seen.set(e, s);
    this.known.set(key, px);
    return true;
  }

  // Takes in what `measured` learnt: the measured rows' heights and the new averages.
  relayout(): void {
    for (let i = 0; i < this.items.length; i++) this.sizes[i] = this.guess(i);
    this.layout();
  }

  // The first row whose bottom lies below y (the length when none does).
  indexAt(y: number): number {
    let lo = 0;
    let hi = this.items.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.tops[mid + 1]! <= y) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // The rows to draw for a view at `top` of `height`, with `overscan` px beyond each edge.
  range(top: number, height: number, overscan: number): [number, number] {
    const n = this.items.length;
    const start = Math.min(n, this.indexAt(Math.max(0, top - overscan)));
    const end = Math.min(n, this.indexAt(top + height + overscan) + 1);
    return [start, Math.max(start, end)];
  }

  // Whether rows [start, end) drawn still fill a view at `top` with `margin` px to spare; the
  // list's own ends need no margin.
  covers(start: number, end: number, top: number, height: number, margin: number): boolean {
    const n = this.items.length;
    const from = start === 0 ? -Infinity : this.tops[start]! + margin;
    const to = end >= n ? Infinity : this.tops[end]! - margin;
    return top >= from && top + height <= to;
  }

  // The row at a view's top.
  anchorAt(top: number): Anchor | null {
    const i = this.indexAt(Math.max(0, top));
    if (i >= this.items.length) return null;
    return { key: this.keys[i]!, offset: this.tops[i]! - top };
  }

  // Where a view's top goes to keep `anchor` where it was; null when its row is gone.
  topFor(anchor: Anchor): number | null {
    const i = this.keys.indexOf(anchor.key);
    return i < 0 ? null : this.tops[i]! - anchor.offset;
  }

  // Where a view's top goes for row i to be in view, moving as little as it can; null when
  // it is in view already.
  reveal(i: number, top: number, height: number): number | null {
    if (i < 0 || i >= this.items.length) return null;
    const rowTop = this.tops[i]!;
    const rowBottom = rowTop + this.sizes[i]!;
    if (rowTop < top) return rowTop;
    if (rowBottom > top + height) return rowBottom - height;
    return null;
  }

  private guess(i: number): number {
    const h = this.heights;
    if ('fixed' in h) return h.fixed;
    const known = this.known.get(this.keys[i]!);
    if (known !== undefined) return known;
    const s = this.seen.get(this.estimates[i]!);
    return s ? s.sum / s.n : this.estimates[i]!;
  }

  private layout(): void {
    const n = this.items.length;
    const tops = this.tops.length === n + 1 ? this.tops : new Float64Array(n + 1);
    for (let i = 0; i < n; i++) tops[i + 1] = tops[i]! + this.sizes[i]!;
    this.tops = tops;
  }
}

// What the view holds before a change, and where its top goes after it: `atEnd` and `anchor`
// are read before the change, the model is the one after it.
export function keptTop<T>(
  keep: Keep,
  before: { atEnd: boolean; anchor: Anchor | null; top: number },
  after: ListModel<T>,
  viewHeight: number,
): number {
  const end = Math.max(0, after.total - viewHeight);
  if (keep === 'none') return before.top;
  if (keep === 'end' && before.atEnd) return end;
  const at = before.anchor ? after.topFor(before.anchor) : null;
  if (at !== null) return Math.max(0, at);
  // The anchor's row is gone: a conversation goes to its end, another list stays where it was.
  return keep === 'end' ? end : before.top;
}

// Within this many px of the end counts as at the end.
export const END_SLACK = 40;

export interface WindowedListOptions<T> {
  scroller: HTMLElement; // the element that scrolls: the host or one of its ancestors
  host: HTMLElement; // holds the rows
  heights: Heights<T>;
  render: (item: T, index: number) => HTMLElement;
  // A key that stays with an item across changes: a row whose item is the same object stays
  // drawn across them, and its measured height is kept. Without one, rows are drawn afresh.
  key?: (item: T) => string;
  place?: 'absolute' | 'flow'; // default 'absolute'
  keep?: Keep; // default 'none'
  overscan?: number; // px drawn beyond each edge of the view; default 400
  positions?: boolean; // writes aria-posinset and aria-setsize on each row
  painted?: () => void; // after each paint
}

interface Drawn<T> {
  item: T;
  el: HTMLElement;
}

export class WindowedList<T> {
  private readonly model: ListModel<T>;
  private readonly place: 'absolute' | 'flow';
  private readonly keep: Keep;
  private readonly overscan: number;
  private drawn = new Map<string, Drawn<T>>();
  private start = 0;
  private end = 0;
  private gap: number | null = null;
  private frame = 0;
  private readonly resize: ResizeObserver;
  private readonly onScroll = (): void => this.schedule();

  constructor(private readonly o: WindowedListOptions<T>) {
    this.model = new ListModel<T>(o.heights, o.key ? (item) => o.key!(item) : undefined);
    this.place = o.place ?? 'absolute';
    this.keep = o.keep ?? 'none';
    this.overscan = o.overscan ?? 400;
    if (this.place === 'absolute' && !o.host.style.position) o.host.style.position = 'relative';
    o.scroller.addEventListener('scroll', this.onScroll, { passive: true });
    this.resize = new ResizeObserver(this.onScroll);
    this.resize.observe(o.scroller);
  }

  get length(): number {
    return this.model.length;
  }

  // How many rows are in the page now.
  get rendered(): number {
    return this.drawn.size;
  }

  atEnd(): boolean {
    const s = this.o.scroller;
    return s.scrollHeight - s.scrollTop - s.clientHeight < END_SLACK;
  }

  // New items. `end` puts the view at the end whatever the list keeps (a message just sent).
  set(items: readonly T[], how: { end?: boolean } = {}): void {
    const before = this.before();
    this.model.set(items);
    if (!this.o.key) this.clear();
    else {
      const present = new Set(items);
      for (const [key, d] of this.drawn) if (!present.has(d.item)) this.drop(key);
    }
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.layout(how.end ? { ...before, atEnd: true } : before, how.end ? 'end' : this.keep);
  }

  // Draws what the scroll position now shows, at the next frame.
  schedule(): void {
    if (!this.frame) this.frame = requestAnimationFrame(() => ((this.frame = 0), this.follow()));
  }

  // Brings row i into view, drawn.
  scrollTo(i: number): void {
    const s = this.o.scroller;
    const to = this.model.reveal(i, s.scrollTop - this.hostTop(), this.viewHeight());
    if (to !== null) s.scrollTop = to + this.hostTop();
    this.layout({ atEnd: false, anchor: null, top: s.scrollTop - this.hostTop() }, 'none');
  }

  // Row i's element, when it is drawn.
  row(i: number): HTMLElement | undefined {
    return i >= 0 && i < this.model.length ? this.drawn.get(this.model.key(i))?.el : undefined;
  }

  destroy(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.o.scroller.removeEventListener('scroll', this.onScroll);
    this.resize.disconnect();
  }

  // After a scroll: rows come in once the view nears the edge of what is drawn.
  private follow(): void {
    const top = this.o.scroller.scrollTop - this.hostTop();
    if (this.drawn.size && this.model.covers(this.start, this.end, top, this.viewHeight(), this.overscan / 2)) return;
    // The row at the view's top from the heights known: no need to ask the page.
    this.layout({ atEnd: this.atEnd(), anchor: this.model.anchorAt(top), top }, this.keep);
  }

  private before(): { atEnd: boolean; anchor: Anchor | null; top: number } {
    const top = this.o.scroller.scrollTop - this.hostTop();
    const want = this.keep !== 'none' && this.model.length > 0;
    return { atEnd: !this.model.length || this.atEnd(), anchor: want ? this.model.anchorAt(top) : null, top };
  }

  private viewHeight(): number {
    return this.o.scroller.clientHeight || 600;
  }

  // Where the host's top stands in the scroller's content.
  private hostTop(): number {
    const { scroller, host } = this.o;
    if (scroller === host) return 0;
    return host.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
  }

  private layout(before: { atEnd: boolean; anchor: Anchor | null; top: number }, keep: Keep): void {
    const s = this.o.scroller;
    const height = this.viewHeight();
    const target = (): number => keptTop(keep, before, this.model, height);
    let [start, end] = this.model.range(target(), height, this.overscan);
    // What is measured may move the rows: then once more with the heights learnt.
    for (let round = 0; round < 2; round++) {
      this.draw(start, end);
      if (!this.learn()) break;
      this.model.relayout();
      this.size();
      const [nextStart, nextEnd] = this.model.range(target(), height, this.overscan);
      if (nextStart === start && nextEnd === end) break;
      [start, end] = [nextStart, nextEnd];
    }
    this.position();
    if (keep !== 'none') {
      const top = target();
      // Written only when it moves: a write has the page laid out again.
      const want = top + this.hostTop();
      if (Math.abs(s.scrollTop - want) >= 0.5) s.scrollTop = keep === 'end' && before.atEnd ? s.scrollHeight : want;
    }
    this.o.painted?.();
  }

  private draw(start: number, end: number): void {
    const m = this.model;
    const n = m.length;
    const focused = this.place === 'absolute' ? document.activeElement : null;
    const wanted = new Set<string>();
    for (let i = start; i < end; i++) wanted.add(m.key(i));
    for (const [key, d] of this.drawn) {
      if (wanted.has(key)) continue;
      // The focused row stays until focus leaves it, so keys and screen readers keep their place.
      if (focused && d.el.contains(focused) && m.indexOf(key) >= 0) continue;
      this.drop(key);
    }
    const els: HTMLElement[] = [];
    for (let i = start; i < end; i++) {
      const key = m.key(i);
      const item = m.item(i)!;
      let d = this.drawn.get(key);
      if (!d || d.item !== item) {
        d?.el.remove();
        const el = this.o.render(item, i);
        if (this.o.key) el.dataset.key = key;
        if (this.place === 'absolute') {
          el.style.position = 'absolute';
          el.style.left = '0';
          el.style.right = '0';
          if (m.fixed) el.style.height = `${m.height(i)}px`;
        }
        d = { item, el };
        this.drawn.set(key, d);
      }
      if (this.o.positions) {
        // Only what changed: a written attribute costs a style check of the row even unchanged.
        const at = String(i + 1);
        const size = String(n);
        if (d.el.getAttribute('aria-posinset') !== at) d.el.setAttribute('aria-posinset', at);
        if (d.el.getAttribute('aria-setsize') !== size) d.el.setAttribute('aria-setsize', size);
      }
      els.push(d.el);
    }
    const host = this.o.host;
    if (this.place === 'flow') {
      // Rows already in place stay (and keep their focus); the rest are put where they go.
      const children = host.children;
      for (let i = 0; i < els.length; i++) if (children[i] !== els[i]) host.insertBefore(els[i]!, children[i] ?? null);
      while (children.length > els.length) children[children.length - 1]!.remove();
    } else {
      // New rows above those kept go before them, the rest after: the page's order follows the list's.
      const firstKept = els.find((el) => el.parentNode === host);
      const above: HTMLElement[] = [];
      const below: HTMLElement[] = [];
      let seenKept = false;
      for (const el of els) {
        if (el.parentNode === host) seenKept = true;
        else (seenKept || !firstKept ? below : above).push(el);
      }
      if (above.length) host.prepend(...above);
      if (below.length) host.append(...below);
    }
    this.start = start;
    this.end = end;
    this.size();
  }

  // Measures the rows drawn; answers whether any height was new.
  private learn(): boolean {
    if (this.model.fixed) return false;
    if (this.place === 'flow') this.gap ??= parseFloat(getComputedStyle(this.o.host).rowGap) || 0;
    const gap = this.gap ?? 0;
    let changed = false;
    for (let i = this.start; i < this.end; i++) {
      const d = this.drawn.get(this.model.key(i));
      if (d && this.model.measured(i, d.el.offsetHeight + gap)) changed = true;
    }
    return changed;
  }

  // The host sized to the whole list.
  private size(): void {
    const m = this.model;
    const host = this.o.host.style;
    // Written only when it moved: each write has the whole list laid out again.
    if (this.place === 'flow') {
      const top = `${m.top(this.start)}px`;
      const bottom = `${m.total - m.top(this.end)}px`;
      if (host.paddingTop !== top) host.paddingTop = top;
      if (host.paddingBottom !== bottom) host.paddingBottom = bottom;
    } else {
      const total = `${m.total}px`;
      if (host.height !== total) host.height = total;
    }
  }

  private position(): void {
    if (this.place !== 'absolute') return;
    const m = this.model;
    const at = (el: HTMLElement, i: number): void => {
      const top = `${m.top(i)}px`;
      if (el.style.top !== top) el.style.top = top;
    };
    for (let i = this.start; i < this.end; i++) {
      const d = this.drawn.get(m.key(i));
      if (d) at(d.el, i);
    }
    // A focused row kept out of the window.
    if (this.drawn.size > this.end - this.start) {
      for (const [key, d] of this.drawn) {
        const i = m.indexOf(key);
        if (i < this.start || i >= this.end) at(d.el, i);
      }
    }
  }

  private drop(key: string): void {
    this.drawn.get(key)?.el.remove();
    this.drawn.delete(key);
  }

  private clear(): void {
    for (const d of this.drawn.values()) d.el.remove();
    this.drawn.clear();
    this.start = this.end = 0;
  }
}
