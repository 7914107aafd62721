// For the benchmark only: where it has set window.__graphProfile, the screen's work on the page
// is timed by kind, the longest of each kept, so that a long frame can be put down to its cause.
interface Entry {
  worst: number;
  count: number;
  total: number;
}

export function timed<T>(what: string, run: () => T): T {
  const profile = (globalThis as { __graphProfile?: Record<string, Entry> }).__graphProfile;
  if (!profile) return run();
  const started = performance.now();
  try {
    return run();
  } finally {
    const ms = performance.now() - started;
    const e = (profile[what] ??= { worst: 0, count: 0, total: 0 });
    e.count++;
    e.total += ms;
    if (ms > e.worst) e.worst = ms;
  }
}
