// Where the graph's layout runs: in the backlinks worker, so that the page only draws; on the
// page in slices of a frame when no worker can be had.
import { WorkerClient, workerUrls } from '../workers';
import { layoutStepper, type LayoutFrame } from '../workers/layout_stepper';

export interface LayoutRunner {
  start(count: number, pairs: Int32Array, dims: 2 | 3): Promise<LayoutFrame>;
  positions(): Promise<LayoutFrame>;
  stop(): void;
}

function workerRunner(): LayoutRunner {
  const worker = new WorkerClient(workerUrls.backlinks);
  return {
    // The pairs are copied, not moved: the screen keeps its own for the drawing.
    start: (count, pairs, dims) => worker.request<LayoutFrame>('layout_start', { count, pairs, dims }),
    positions: () => worker.request<LayoutFrame>('layout_positions'),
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
    positions: async () => stepper.positions(),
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
