// The two workers of the bundle and a typed way to call them.
import type { WorkerAnswer } from './workers/protocol';

declare const __BACKLINKS_WORKER__: string;
declare const __SEARCH_WORKER__: string;

export const workerUrls = {
  backlinks: __BACKLINKS_WORKER__,
  search: __SEARCH_WORKER__,
};

export class WorkerClient {
  private readonly worker: Worker;
  private next = 1;
  private readonly waiting = new Map<number, { resolve(v: unknown): void; reject(e: Error): void }>();

  constructor(url: string) {
    this.worker = new Worker(url);
    this.worker.onmessage = (e: MessageEvent<WorkerAnswer>) => {
      const pending = this.waiting.get(e.data.id);
      if (!pending) return;
      this.waiting.delete(e.data.id);
      if ('error' in e.data) pending.reject(new Error(e.data.error));
      else pending.resolve(e.data.value);
    };
    this.worker.onerror = (e) => {
      const error = new Error(`worker failed: ${e.message}`);
      for (const p of this.waiting.values()) p.reject(error);
      this.waiting.clear();
    };
  }

  request<T>(kind: string, args: unknown = {}, transfer: Transferable[] = []): Promise<T> {
    const id = this.next++;
    return new Promise<T>((resolve, reject) => {
      this.waiting.set(id, { resolve: resolve as (v: unknown) => void, reject });
      this.worker.postMessage({ id, kind, args }, transfer);
    });
  }

  terminate(): void {
    this.worker.terminate();
    const error = new Error('worker stopped');
    for (const p of this.waiting.values()) p.reject(error);
    this.waiting.clear();
  }
}
