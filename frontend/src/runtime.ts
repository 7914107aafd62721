// The parts of the program that load only when a screen needs them (the 3D graph, the QR
// decoder) register what they export here. A part loads once; a failed load names the part.
const parts = new Map<string, unknown>();
const loading = new Map<string, Promise<unknown>>();

export function provide<T>(name: string, api: T): T {
  parts.set(name, api);
  return api;
}

export function load<T>(name: string, importer: () => Promise<unknown>): Promise<T> {
  if (parts.has(name)) return Promise.resolve(parts.get(name) as T);
  let pending = loading.get(name);
  if (!pending) {
    pending = importer().then(
      () => {
        if (!parts.has(name)) throw new Error(`the ${name} part did not register`);
        return parts.get(name);
      },
      (error: unknown) => {
        loading.delete(name);
        throw new Error(
          `the ${name} part could not be loaded: ${error instanceof Error ? error.message : String(error)}`,
        );
      },
    );
    loading.set(name, pending);
  }
  return pending as Promise<T>;
}
