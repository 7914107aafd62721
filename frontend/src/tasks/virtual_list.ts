// A long list drawn a window at a time: only the rows in and near the scrolled-to part exist
// as elements, placed where the whole list would have them. Heights start as estimates and
// are corrected as rows are drawn and measured; rows not yet drawn take the average of those
// measured with the same estimate, so the list's length stays close to the truth. A row that stays in the window keeps its
// element, so the focus stays where the user put it while the list scrolls.

export interface VirtualListOptions<T> {
  host: HTMLElement; // the list's element; it is sized to the whole list
  scroller: HTMLElement; // the element that scrolls (the host or one of its ancestors)
  estimate: (item: T) => number; // a row's height before it is measured, in pixels
  render: (item: T, index: number) => HTMLElement;
  overscan?: number; // pixels drawn beyond each edge
}

export interface VirtualList<T> {
  set(items: T[]): void; // a new list: rows are drawn afresh
  refresh(): void; // draws what the scroll position now shows
  scrollTo(index: number): void;
  rendered(): number; // rows drawn now
  destroy(): void;
}

export function virtualList<T>(o: VirtualListOptions<T>): VirtualList<T> {
  const overscan = o.overscan ?? 400;
  let items: T[] = [];
  let heights = new Float64Array(0);
  let estimates = new Float64Array(0);
  let measured = new Uint8Array(0);
  let tops = new Float64Array(1);
  const seen = new Map<number, { n: number; sum: number }>(); // by estimate
  const drawn = new Map<number, HTMLElement>();
  let frame = 0;
  o.host.style.position = 'relative';

  const layout = (from = 0): void => {
    for (let i = from; i < items.length; i++) tops[i + 1] = tops[i]! + heights[i]!;
    o.host.style.height = `${tops[items.length]}px`;
  };

  // The first row whose bottom is below y.
  const rowAt = (y: number): number => {
    let lo = 0;
    let hi = items.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (tops[mid + 1]! <= y) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };

  // Where the host's top stands in the scroller's content.
  const hostTop = (): number => {
    if (o.scroller === o.host) return 0;
    return o.host.getBoundingClientRect().top - o.scroller.getBoundingClientRect().top + o.scroller.scrollTop;
  };

  const draw = (): void => {
    frame = 0;
    const top = o.scroller.scrollTop - hostTop();
    const first = rowAt(Math.max(0, top - overscan));
    const last = Math.min(items.length, rowAt(top + o.scroller.clientHeight + overscan) + 1);
    for (const [i, el] of drawn) {
      if (i < first || i >= last) {
        // The focused row stays until focus leaves it, so keys and screen readers keep their place.
        if (el.contains(document.activeElement)) continue;
        el.remove();
        drawn.delete(i);
      }
    }
    const fresh: number[] = [];
    for (let i = first; i < last; i++) {
      let el = drawn.get(i);
      if (!el) {
        el = o.render(items[i]!, i);
        el.style.position = 'absolute';
        el.style.left = '0';
        el.style.right = '0';
        drawn.set(i, el);
        o.host.appendChild(el);
        fresh.push(i);
      }
    }
    // Measured heights replace the estimates; rows below move by the difference.
    let changed = -1;
    let learned = false;
    for (const i of fresh) {
      const h = drawn.get(i)!.offsetHeight;
      if (h <= 0) continue;
      if (!measured[i]) {
        measured[i] = 1;
        const s = seen.get(estimates[i]!) ?? { n: 0, sum: 0 };
        s.n++;
        s.sum += h;
        seen.set(estimates[i]!, s);
        learned = true;
      }
      if (h !== heights[i]) {
        heights[i] = h;
        if (changed < 0 || i < changed) changed = i;
      }
    }
    if (learned) {
      for (let i = 0; i < items.length; i++) {
        if (measured[i]) continue;
        const s = seen.get(estimates[i]!);
        if (s && heights[i] !== s.sum / s.n) {
          heights[i] = s.sum / s.n;
          if (changed < 0 || i < changed) changed = i;
        }
      }
    }
    if (changed >= 0) layout(changed);
    for (const [i, el] of drawn) el.style.top = `${tops[i]}px`;
  };

  const schedule = (): void => {
    if (!frame) frame = requestAnimationFrame(draw);
  };
  o.scroller.addEventListener('scroll', schedule, { passive: true });
  const resize = new ResizeObserver(schedule);
  resize.observe(o.scroller);

  return {
    set(next) {
      items = next;
      estimates = Float64Array.from(next, (item) => o.estimate(item));
      heights = estimates.map((e) => {
        const s = seen.get(e);
        return s ? s.sum / s.n : e;
      });
      measured = new Uint8Array(next.length);
      tops = new Float64Array(next.length + 1);
      for (const el of drawn.values()) el.remove();
      drawn.clear();
      layout();
      if (frame) cancelAnimationFrame(frame);
      draw();
    },
    refresh: schedule,
    scrollTo(index) {
      if (index < 0 || index >= items.length) return;
      const top = hostTop() + tops[index]!;
      const bottom = top + heights[index]!;
      if (top < o.scroller.scrollTop) o.scroller.scrollTop = top;
      else if (bottom > o.scroller.scrollTop + o.scroller.clientHeight) o.scroller.scrollTop = bottom - o.scroller.clientHeight;
      draw();
    },
    rendered: () => drawn.size,
    destroy() {
      if (frame) cancelAnimationFrame(frame);
      o.scroller.removeEventListener('scroll', schedule);
      resize.disconnect();
    },
  };
}
