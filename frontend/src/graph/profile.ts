// For the benchmark only: where it has set window.__graphProfile, the screen's work on the page
// is timed by kind, the longest of each kept, so that a long frame can be put down to its cause;
// where it has set window.__graphTimeline too, each piece of work of some length is kept with
// when it started.
interface Entry {
  worst: number;
  count: number;
  total: number;
}

type Timeline = [number, number, string][]; // started (ms of the page's clock), took, kind

const profile = (): Record<string, Entry> | undefined =>
  (globalThis as { __graphProfile?: Record<string, Entry> }).__graphProfile;

const timeline = (): Timeline | undefined => (globalThis as { __graphTimeline?: Timeline }).__graphTimeline;

// A time taken, in ms, of the kind `what`; `started` where it is work on the page.
export function note(what: string, ms: number, started?: number): void {
  const p = profile();
  if (!p) return;
  const e = (p[what] ??= { worst: 0, count: 0, total: 0 });
  e.count++;
  e.total += ms;
  if (ms > e.worst) e.worst = ms;
  const t = timeline();
  if (t && started !== undefined && ms >= 4 && t.length < 5000) t.push([Math.round(started), Math.round(ms), what]);
}

export function timed<T>(what: string, run: () => T): T {
  if (!profile()) return run();
  const started = performance.now();
  try {
    return run();
  } finally {
    note(what, performance.now() - started, started);
  }
}
