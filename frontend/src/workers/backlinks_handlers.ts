// What the backlinks worker answers; kept apart from the worker's wiring so it can be tested.
import { BacklinkIndex, type Backlink } from '../notes/backlinks';

export function backlinkHandlers(index = new BacklinkIndex()) {
  return {
    files: ({ paths }: { paths: string[] }) => void index.setFiles(paths),
    file: ({ path }: { path: string }) => void index.addFile(path),
    page: ({ path, text }: { path: string; text: string }) => void index.setPage(path, text),
    remove: ({ path }: { path: string }) => void index.remove(path),
    rename: ({ from, to }: { from: string; to: string }) => void index.rename(from, to),
    query: ({ path }: { path: string }): Backlink[] => index.backlinks(path),
  };
}

export type BacklinkHandlers = ReturnType<typeof backlinkHandlers>;
