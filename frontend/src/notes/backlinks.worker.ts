// The backlink index, off the main thread: building it reads every page of the vault.
import { BacklinkIndex } from "./backlinks";
import type { FromWorker, ToWorker } from "./backlinks_protocol";

const index = new BacklinkIndex();

export function handle(message: ToWorker): FromWorker | null {
  switch (message.type) {
    case "files":
      index.setFiles(message.paths);
      return null;
    case "file":
      index.addFile(message.path);
      return null;
    case "page":
      index.setPage(message.path, message.text);
      return null;
    case "remove":
      index.remove(message.path);
      return null;
    case "rename":
      index.rename(message.from, message.to);
      return null;
    case "query":
      return { type: "backlinks", id: message.id, path: message.path, links: index.backlinks(message.path) };
  }
}

const scope = globalThis as unknown as {
  onmessage: ((e: { data: ToWorker }) => void) | null;
  postMessage?: (m: FromWorker) => void;
};
if (typeof scope.postMessage === "function" && typeof (globalThis as any).WorkerGlobalScope !== "undefined") {
  scope.onmessage = (e) => {
    const answer = handle(e.data);
    if (answer) scope.postMessage!(answer);
  };
}
