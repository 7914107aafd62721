// The strip of open pages. Each tab keeps the element drawn for it and is drawn again only
// when what it shows changed; the strip's children are moved only where the order changed.
// A paint of n tabs where one changed costs one element, not n: restoring or closing among
// many tabs stays linear.

export class TabStrip<T extends object> {
  private drawn = new Map<T, { key: string; el: HTMLElement }>();
  private tabOf = new WeakMap<Element, T>();

  constructor(
    readonly host: HTMLElement,
    private key: (tab: T) => string,
    private make: (tab: T) => HTMLElement,
    show?: (tab: T) => void,
  ) {
    // A tab cut by the strip's edge shows a sliver, at the left edge its ×: a click there
    // means that tab, so it is chosen and brought into view, never closed. The keyboard
    // reaches the × on purpose and keeps it.
    if (show)
      host.addEventListener(
        'click',
        (e) => {
          if (e.detail === 0 || !(e.target instanceof Element)) return;
          let el: Element | null = e.target;
          while (el && el.parentElement !== host) el = el.parentElement;
          const tab = el && this.tabOf.get(el);
          if (!tab || this.wholly(el as HTMLElement)) return;
          e.preventDefault();
          e.stopPropagation();
          show(tab);
          this.reveal(tab);
        },
        true,
      );
  }

  // Whether the tab lies wholly inside the strip's visible width.
  private wholly(el: HTMLElement): boolean {
    const strip = this.host.getBoundingClientRect();
    const r = el.getBoundingClientRect();
    return r.left >= strip.left - 0.5 && r.right <= strip.right + 0.5;
  }

  paint(tabs: readonly T[]): void {
    const next = new Map<T, { key: string; el: HTMLElement }>();
    for (const t of tabs) {
      const key = this.key(t);
      const had = this.drawn.get(t);
      if (had && had.key === key) {
        next.set(t, had);
        continue;
      }
      const el = this.make(t);
      this.tabOf.set(el, t);
      // Replaced where it stands, so that the tabs after it need not move.
      if (had && had.el.parentNode === this.host) had.el.replaceWith(el);
      next.set(t, { key, el });
    }
    for (const [t, d] of this.drawn) if (!next.has(t)) d.el.remove();
    this.drawn = next;
    let at = this.host.firstChild;
    for (const t of tabs) {
      const el = next.get(t)!.el;
      if (at === el) at = at.nextSibling;
      else this.host.insertBefore(el, at);
    }
    while (at) {
      const stray = at;
      at = at.nextSibling;
      stray.remove();
    }
  }

  element(tab: T): HTMLElement | null {
    return this.drawn.get(tab)?.el ?? null;
  }

  // Scrolls the strip alone (never the page around it) so that the tab is wholly in view.
  reveal(tab: T): void {
    const el = this.element(tab);
    if (!el) return;
    const strip = this.host;
    const left = el.offsetLeft;
    const right = left + el.offsetWidth;
    if (left < strip.scrollLeft) strip.scrollLeft = left;
    else if (right > strip.scrollLeft + strip.clientWidth) strip.scrollLeft = right - strip.clientWidth;
  }
}
