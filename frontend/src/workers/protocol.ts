// Requests to a worker carry an id; its answer carries the same id and either a value or
// an error text.
export interface WorkerRequest<K extends string = string, A = unknown> {
  id: number;
  kind: K;
  args: A;
}

export type WorkerAnswer = { id: number; value: unknown } | { id: number; error: string };

// An answer whose buffers are handed over rather than copied: the worker keeps none of them.
export class Moved<T> {
  constructor(
    readonly value: T,
    readonly transfer: Transferable[],
  ) {}
}

// The worker's side: answers each request with what its handler returns.
export function serve(handlers: Record<string, (args: any) => unknown>): void {
  const scope = self as unknown as {
    onmessage: ((e: MessageEvent<WorkerRequest>) => void) | null;
    postMessage(m: WorkerAnswer, transfer?: Transferable[]): void;
  };
  scope.onmessage = async (e) => {
    const { id, kind, args } = e.data;
    const handler = handlers[kind];
    try {
      if (!handler) throw new Error(`no request named ${kind}`);
      const value = await handler(args);
      if (value instanceof Moved) scope.postMessage({ id, value: value.value }, value.transfer);
      else scope.postMessage({ id, value });
    } catch (error) {
      scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
    }
  };
}
