// A vault's files as `fs_tree` lists them, in path order, asked for a folder at a time: one
// answer for a vault of a hundred thousand pages would keep the page busy parsing it for
// longer than a frame.
import type { invoke as programInvoke } from './client';
import type { FileEntry } from './commands.gen';

// The program's invoke, or a test's stand-in for it.
type Invoke = typeof programInvoke;

// Folders asked for at once.
const lanes = 8;

const before = (a: string, b: string): number => (a < b ? -1 : a > b ? 1 : 0);

// `take` is handed the listing in pieces, each in path order, as each answer comes; the pieces
// it made are answered in path order. A folder's entry is in the top level's piece, the files
// and folders under it in its own.
export async function listTree<T>(invoke: Invoke, vault: string, take: (entries: FileEntry[]) => T): Promise<T[]> {
  const top = await invoke('fs_tree', { vault, depth: 1 });
  const folders = top.filter((e) => e.isDir);
  const below: T[] = new Array(folders.length);
  let next = 0;
  const lane = async (): Promise<void> => {
    while (next < folders.length) {
      const i = next++;
      const folder = folders[i]!.path;
      below[i] = take((await invoke('fs_tree', { vault, prefix: folder })).filter((e) => e.path !== folder));
    }
  };
  await Promise.all(Array.from({ length: lanes }, lane));
  // What lies under a folder sorts together, where its name and a slash would.
  const order = folders.map((f, i) => ({ key: f.path + '/', i })).sort((a, b) => before(a.key, b.key));
  const out: T[] = [];
  let run: FileEntry[] = [];
  let k = 0;
  for (const e of top) {
    for (; k < order.length && order[k]!.key < e.path; k++) {
      if (run.length) out.push(take(run));
      run = [];
      out.push(below[order[k]!.i]!);
    }
    run.push(e);
  }
  if (run.length) out.push(take(run));
  for (; k < order.length; k++) out.push(below[order[k]!.i]!);
  return out;
}

// The whole listing as one list.
export async function listAll(invoke: Invoke, vault: string): Promise<FileEntry[]> {
  return (await listTree(invoke, vault, (entries) => entries)).flat();
}
