// The force layout as a worker runs it: started with the graph, stepped in slices between
// messages until it comes to rest, its latest positions answered whenever asked. Runs in the
// backlinks worker, which the asset set already has, or on the page when no worker can be had.
import { createLayout, type Layout } from './layout';
import { Moved } from './protocol';

export const settleSteps = 400; // at most; a layout that moves less than `rest` stops sooner
export const rest = 0.05;

export interface LayoutFrame {
  pos: Float32Array; // x, y, z per node (z 0 when flat)
  steps: number;
  settled: boolean;
}

// A layout and its stepping, driven by `schedule` (the worker's timer; a test's own loop).
export function layoutStepper(schedule: (run: () => void) => void, slice = 12) {
  let layout: Layout | null = null;
  let count = 0;
  let steps = 0;
  let settled = true;
  let generation = 0;

  // Into the asker's own array where it gives one back (else a new one).
  const frame = (into?: Float32Array): LayoutFrame => {
    const pos = into && into.length === count * 3 ? into : new Float32Array(count * 3);
    if (layout) {
      const d = layout.dims;
      for (let i = 0; i < count; i++) for (let k = 0; k < d; k++) pos[i * 3 + k] = layout.pos[i * d + k]!;
    }
    return { pos, steps, settled };
  };

  const run = (mine: number): void => {
    if (mine !== generation || !layout || settled) return;
    const started = performance.now();
    let moved = Infinity;
    // Steps for a slice of time, then back to the queue so that a request is answered.
    do {
      moved = layout.step();
      steps++;
    } while (performance.now() - started < slice && steps < settleSteps && moved > rest);
    if (steps >= settleSteps || moved <= rest) settled = true;
    else schedule(() => run(mine));
  };

  return {
    start({ count: n, pairs, dims }: { count: number; pairs: Int32Array; dims: 2 | 3 }): LayoutFrame {
      generation++;
      count = n;
      layout = createLayout(n, pairs, dims);
      steps = 0;
      settled = n === 0;
      const mine = generation;
      schedule(() => run(mine));
      return frame();
    },
    // More links among the same nodes: the layout goes on from where it stands.
    relink({ pairs }: { pairs: Int32Array }): void {
      if (!layout) return;
      layout.relink(pairs);
      const wasSettled = settled;
      steps = 0;
      settled = count === 0;
      if (wasSettled && !settled) {
        const mine = generation;
        schedule(() => run(mine));
      }
    },
    positions: (into?: Float32Array): LayoutFrame => frame(into),
    stop(): void {
      generation++;
      layout = null;
      count = 0;
      settled = true;
    },
  };
}

// The worker's requests: layout_start, layout_positions, layout_relink, layout_stop.
export function layoutHandlers(schedule: (run: () => void) => void = (run) => void setTimeout(run, 0)) {
  const stepper = layoutStepper(schedule);
  return {
    layout_start: (args: { count: number; pairs: Int32Array; dims: 2 | 3 }) => stepper.start(args),
    // The places go over in the array the page handed back, so that none is made each frame.
    layout_positions: (args?: { into?: Float32Array }) => {
      const f = stepper.positions(args?.into);
      return new Moved(f, [f.pos.buffer]);
    },
    layout_relink: (args: { pairs: Int32Array }) => void stepper.relink(args),
    layout_stop: () => void stepper.stop(),
  };
}
