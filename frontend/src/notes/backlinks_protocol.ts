// Messages between the notes screen and the backlinks worker.
import type { Backlink } from "./backlinks";

export type ToWorker =
  | { type: "files"; paths: string[] }
  | { type: "file"; path: string }
  | { type: "page"; path: string; text: string }
  | { type: "remove"; path: string }
  | { type: "rename"; from: string; to: string }
  | { type: "query"; id: number; path: string };

export type FromWorker = { type: "backlinks"; id: number; path: string; links: Backlink[] };
