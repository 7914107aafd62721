// A list of fixed-height rows of which only those in view exist. Rows that stay in view as
// the list scrolls are kept as they are: a frame then builds only the rows that come in.
import { virtualWindow } from "./tree";

export class VirtualList<T> {
  private items: readonly T[] = [];
  private rows = new Map<number, HTMLElement>(); // by index, for the current items
  private first = 0; // index of the first row in `rows`
  private frame = 0;

  constructor(
    private scroller: HTMLElement,
    readonly spacer: HTMLElement, // inside the scroller; holds the rows
    private rowHeight: number,
    private draw: (item: T, index: number) => HTMLElement,
    private painted: () => void = () => undefined,
  ) {}

  get length(): number {
    return this.items.length;
  }

  // New items: every row is drawn again.
  set(items: readonly T[]): void {
    this.items = items;
    this.rows.clear();
    this.spacer.replaceChildren();
    this.spacer.style.height = items.length * this.rowHeight + "px";
    this.paint();
  }

  schedule(): void {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.paint();
    });
  }

  paint(): void {
    const w = virtualWindow(this.items.length, this.rowHeight, this.scroller.scrollTop, this.scroller.clientHeight || 600);
    const before: HTMLElement[] = [];
    const after: HTMLElement[] = [];
    for (const [i, row] of this.rows) {
      if (i < w.start || i >= w.end) {
        row.remove();
        this.rows.delete(i);
      }
    }
    const kept = this.rows.size > 0;
    for (let i = w.start; i < w.end; i++) {
      if (this.rows.has(i)) continue;
      const row = this.draw(this.items[i]!, i);
      row.style.top = i * this.rowHeight + "px";
      row.style.height = this.rowHeight + "px";
      this.rows.set(i, row);
      (kept && i < this.first ? before : after).push(row);
    }
    if (before.length) this.spacer.prepend(...before);
    if (after.length) this.spacer.append(...after);
    this.first = w.start;
    this.painted();
  }

  // Brings row `i` into view, drawn.
  scrollTo(i: number): void {
    const top = i * this.rowHeight;
    const view = this.scroller.clientHeight || 600;
    if (top < this.scroller.scrollTop) this.scroller.scrollTop = top;
    else if (top + this.rowHeight > this.scroller.scrollTop + view) this.scroller.scrollTop = top + this.rowHeight - view;
    this.paint();
  }

  row(i: number): HTMLElement | undefined {
    return this.rows.get(i);
  }
}
