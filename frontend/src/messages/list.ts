// A long conversation in a scroller: only the messages near the view are in the page, the rest
// stand as padding of the heights measured (or guessed, before a message was seen). A change
// keeps the message at the top of the view where it was, or, at the end, follows the end.

export interface ListOptions<T> {
  key(item: T): string;
  render(item: T): HTMLElement;
  estimate: number; // px, a message's height before it was measured
  overscan: number; // px kept in the page above and below the view
}

export type Keep = 'end' | 'anchor';

export class WindowedList<T> {
  private items: T[] = [];
  // Each item's key, worked out once per change: a scroll frame asks for thousands of them.
  private keys: string[] = [];
  private tops = new Float64Array(1);
  private readonly heights = new Map<string, number>();
  private nodes = new Map<string, { item: T; el: HTMLElement }>();
  private start = 0;
  private end = 0;
  private gap: number | null = null;
  private frame = 0;

  constructor(
    private readonly scroller: HTMLElement,
    private readonly list: HTMLElement,
    private readonly options: ListOptions<T>,
  ) {
    scroller.addEventListener('scroll', () => {
      if (!this.frame) this.frame = requestAnimationFrame(() => ((this.frame = 0), this.follow()));
    });
  }

  get length(): number {
    return this.items.length;
  }

  // How many messages are in the page now.
  get rendered(): number {
    return this.end - this.start;
  }

  atEnd(slack = 40): boolean {
    const s = this.scroller;
    return s.scrollHeight - s.scrollTop - s.clientHeight < slack;
  }

  // New contents; `keep` says what stays in view.
  set(items: T[], keep: Keep): void {
    const anchor = keep === 'anchor' ? this.anchor() : null;
    this.items = items;
    this.keys = items.map((item) => this.options.key(item));
    const present = new Set(items);
    this.nodes = new Map([...this.nodes].filter(([, n]) => present.has(n.item)));
    this.layout(anchor);
  }

  // After a scroll: more of the list comes into the page once the view nears its edge.
  private follow(): void {
    const listTop = this.listTop();
    const view = this.scroller.scrollTop - listTop;
    const margin = this.options.overscan / 2;
    const covered = view >= this.tops[this.start]! - (this.start === 0 ? Infinity : margin) &&
      view + this.scroller.clientHeight <= this.tops[this.end]! + (this.end === this.items.length ? Infinity : margin);
    if (covered) return;
    // The message at the view's top, from the heights known: no need to ask the page.
    const at = Math.min(this.indexAt(view), this.items.length - 1);
    this.layout(this.atEnd() || at < 0 ? null : { key: this.keys[at]!, offset: this.tops[at]! - view });
  }

  private listTop(): number {
    return this.list.getBoundingClientRect().top - this.scroller.getBoundingClientRect().top + this.scroller.scrollTop;
  }

  // The first message in view and how far below the view's top it begins; null at the end.
  private anchor(): { key: string; offset: number } | null {
    if (!this.items.length || this.atEnd()) return null;
    const top = this.scroller.getBoundingClientRect().top;
    for (const el of this.list.children as HTMLCollectionOf<HTMLElement>) {
      const box = el.getBoundingClientRect();
      if (box.bottom > top && el.dataset.key) return { key: el.dataset.key, offset: box.top - top };
    }
    return null;
  }

  private measure(): void {
    const tops = new Float64Array(this.items.length + 1);
    for (let i = 0; i < this.items.length; i++) {
      tops[i + 1] = tops[i]! + (this.heights.get(this.keys[i]!) ?? this.options.estimate);
    }
    this.tops = tops;
  }

  // The first index whose bottom lies below y.
  private indexAt(y: number): number {
    let lo = 0;
    let hi = this.items.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.tops[mid + 1]! <= y) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  private layout(anchor: { key: string; offset: number } | null): void {
    const s = this.scroller;
    this.gap ??= parseFloat(getComputedStyle(this.list).rowGap) || 0;
    this.measure();
    const n = this.items.length;
    const anchorIndex = anchor ? this.keys.indexOf(anchor.key) : -1;
    // Where the view's top lies in the list: at the anchor, or at the end.
    const target = (): number => (anchorIndex >= 0 ? this.tops[anchorIndex]! - anchor!.offset : this.tops[n]! - s.clientHeight);
    const height = s.clientHeight;
    const range = (): [number, number] => {
      const view = Math.max(0, target());
      return [Math.max(0, this.indexAt(view - this.options.overscan)), Math.min(n, this.indexAt(view + height + this.options.overscan) + 1)];
    };
    // What gets measured may move the range: then once more.
    let [start, end] = range();
    for (let round = 0; round < 2; round++) {
      this.paint(start, end);
      if (!this.record()) break;
      this.measure();
      this.pad();
      const [nextStart, nextEnd] = range();
      if (nextStart === start && nextEnd === end) break;
      [start, end] = [nextStart, nextEnd];
    }
    s.scrollTop = anchorIndex >= 0 ? this.listTop() + this.tops[anchorIndex]! - anchor!.offset : s.scrollHeight;
  }

  private paint(start: number, end: number): void {
    const kept = new Map<string, { item: T; el: HTMLElement }>();
    const els: HTMLElement[] = [];
    for (let i = start; i < end; i++) {
      const item = this.items[i]!;
      const key = this.keys[i]!;
      let node = this.nodes.get(key);
      if (!node || node.item !== item) {
        const el = this.options.render(item);
        el.dataset.key = key;
        node = { item, el };
      }
      // Only what changed: a written attribute costs a style check of the node even unchanged.
      const at = String(i + 1);
      const size = String(this.items.length);
      if (node.el.getAttribute('aria-posinset') !== at) node.el.setAttribute('aria-posinset', at);
      if (node.el.getAttribute('aria-setsize') !== size) node.el.setAttribute('aria-setsize', size);
      kept.set(key, node);
      els.push(node.el);
    }
    this.nodes = kept;
    // Nodes already in place stay (and keep their focus); the rest are put where they go.
    const children = this.list.children;
    for (let i = 0; i < els.length; i++) {
      if (children[i] !== els[i]) this.list.insertBefore(els[i]!, children[i] ?? null);
    }
    while (children.length > els.length) children[children.length - 1]!.remove();
    this.start = start;
    this.end = end;
    this.pad();
  }

  private pad(): void {
    // Written only when it moved: each write has the whole list laid out again.
    const top = `${this.tops[this.start]}px`;
    const bottom = `${this.tops[this.items.length]! - this.tops[this.end]!}px`;
    if (this.list.style.paddingTop !== top) this.list.style.paddingTop = top;
    if (this.list.style.paddingBottom !== bottom) this.list.style.paddingBottom = bottom;
  }

  // Measures the messages in the page; answers whether any height was new.
  private record(): boolean {
    let changed = false;
    for (const el of this.list.children as HTMLCollectionOf<HTMLElement>) {
      const key = el.dataset.key;
      if (!key) continue;
      const height = el.offsetHeight + (this.gap ?? 0);
      if (this.heights.get(key) !== height) {
        this.heights.set(key, height);
        changed = true;
      }
    }
    return changed;
  }
}
