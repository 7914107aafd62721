// Where the graph's layout runs: in the backlinks worker, so that the page only draws; on the
// page in slices of a frame when no worker can be had.
import { WorkerClient, workerUrls } from '../workers';
import { layoutStepper, type LayoutFrame } from '../workers/layout_stepper';

export interface LayoutRunner {
  start(count: number, pairs: Int32Array, dims: 2 | 3): Promise<LayoutFrame>;
  // `into`: an array of a frame before, handed back to be filled again.
  positions(into?: Float32Array): Promise<LayoutFrame>;
  // More links among the same nodes (more of the pages read).
  relink(pairs: Int32Array): void;
  stop(): void;
}

function workerRunner(): LayoutRunner {
  const worker = new WorkerClient(workerUrls.backlinks);
  return {
    // The pairs are copied, not moved: the screen keeps its own for the drawing.
    start: (count, pairs, dims) => worker.request<LayoutFrame>('layout_start', { count, pairs, dims }),
    positions: (into) => worker.request<LayoutFrame>('layout_positions', { into }, into ? [into.buffer] : []),
    // Moved, not copied: the screen hands over a copy of its own.
    relink: (pairs) => void worker.request('layout_relink', { pairs }, [pairs.buffer]).catch(() => undefined),
    stop: () => worker.terminate(),
  };
}

export function pageRunner(): LayoutRunner {
  let frame = 0;
  const stepper = layoutStepper((run) => {
    frame = requestAnimationFrame(run);
  }, 8);
  return {
    start: async (count, pairs, dims) => stepper.start({ count, pairs, dims }),
    positions: async (into) => stepper.positions(into),
    relink: (pairs) => stepper.relink({ pairs }),
    stop: () => {
      cancelAnimationFrame(frame);
      stepper.stop();
    },
  };
}

export function layoutRunner(): LayoutRunner {
  try {
    return workerRunner();
  } catch {
    return pageRunner();
  }
}
