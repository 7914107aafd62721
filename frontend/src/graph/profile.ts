// For the benchmark only: where it has set window.__graphProfile, the screen's work on the page
// is timed by kind, the longest of each kept, so that a long frame can be put down to its cause.
interface Entry {
  worst: number;
  count: number;
  total: number;
}

const profile = (): Record<string, Entry> | undefined =>
  (globalThis as { __graphProfile?: Record<string, Entry> }).__graphProfile;

// A time taken, in ms, of the kind `what`.
export function note(what: string, ms: number): void {
  const p = profile();
  if (!p) return;
  const e = (p[what] ??= { worst: 0, count: 0, total: 0 });
  e.count++;
  e.total += ms;
  if (ms > e.worst) e.worst = ms;
}

export const profiling = (): boolean => profile() !== undefined;

export function timed<T>(what: string, run: () => T): T {
  if (!profile()) return run();
  const started = performance.now();
  try {
    return run();
  } finally {
    note(what, performance.now() - started);
  }
}
