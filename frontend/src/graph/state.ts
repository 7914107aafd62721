// What the graph screen shows, as a record, and the changes made to it: the folders and tags
// of the vault's graph as read and the folder, tag and flatness it is filtered by. The page
// draws it; nothing here touches the page or calls the program.

export interface GraphFilter {
  folder: string; // "" for every folder
  tag: string; // "" for every tag
  flat: boolean;
}

export const firstFilter: GraphFilter = { folder: '', tag: '', flat: false };

export interface GraphState {
  filter: GraphFilter;
  folders: string[]; // every folder that holds a page, deepest included
  tags: string[];
}

export const initialState = (filter: GraphFilter): GraphState => ({ filter, folders: [], tags: [] });

// `graph` is the graph drawn anew (and laid out again) for the filter.
export type GraphPart = 'toolbar' | 'graph';

export type GraphAction =
  | { type: 'folder'; folder: string }
  | { type: 'tag'; tag: string }
  | { type: 'flat'; flat: boolean }
  | { type: 'read'; folders: string[]; tags: string[] };

export interface GraphStep {
  state: GraphState;
  paint: readonly GraphPart[];
}

const holdsFolder = (folders: string[], folder: string): boolean =>
  folders.some((f) => f === folder || f.startsWith(folder + '/'));

export function step(s: GraphState, a: GraphAction): GraphStep {
  switch (a.type) {
    case 'folder':
      return { state: { ...s, filter: { ...s.filter, folder: a.folder } }, paint: ['graph'] };
    case 'tag':
      return { state: { ...s, filter: { ...s.filter, tag: a.tag } }, paint: ['graph'] };
    case 'flat':
      return { state: { ...s, filter: { ...s.filter, flat: a.flat } }, paint: ['graph'] };
    // A folder the vault no longer has is let go of, and the graph drawn without it.
    case 'read': {
      const folder = s.filter.folder && !holdsFolder(a.folders, s.filter.folder) ? '' : s.filter.folder;
      const same = folder === s.filter.folder;
      return {
        state: { folders: a.folders, tags: a.tags, filter: same ? s.filter : { ...s.filter, folder } },
        paint: same ? ['toolbar'] : ['toolbar', 'graph'],
      };
    }
  }
}
