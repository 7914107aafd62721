// Reading every page for the backlinks shares the program with what the person is doing. A
// search steps in front: while one is in flight, and for a moment after each key, the
// background reads wait, so the search's call and its answer queue behind none of them.

export type Schedule = (run: () => void, ms: number) => () => void;

const timeout: Schedule = (run, ms) => {
  const t = setTimeout(run, ms);
  return () => clearTimeout(t);
};

export class ReadGate {
  private holds = 0;
  private until = 0;
  private cancel: (() => void) | null = null;
  private waiters: (() => void)[] = [];

  constructor(
    private now: () => number = () => performance.now(),
    private schedule: Schedule = timeout,
  ) {}

  // Closed until the answer is called (once; later calls change nothing).
  hold(): () => void {
    this.holds++;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.holds--;
      this.check();
    };
  }

  // Closed for the next ms at least.
  quiet(ms: number): void {
    this.until = Math.max(this.until, this.now() + ms);
  }

  isOpen(): boolean {
    return this.holds === 0 && this.now() >= this.until;
  }

  // Resolves once nothing holds the gate.
  open(): Promise<void> {
    if (this.isOpen()) return Promise.resolve();
    return new Promise((resolve) => {
      this.waiters.push(resolve);
      this.check();
    });
  }

  private check(): void {
    if (this.holds > 0 || !this.waiters.length || this.cancel) return;
    const left = this.until - this.now();
    if (left > 0) {
      this.cancel = this.schedule(() => {
        this.cancel = null;
        this.check();
      }, left);
      return;
    }
    for (const resolve of this.waiters.splice(0)) resolve();
  }
}
