// Where the notes screen keeps each vault's workspace: in memory while the screen is down
// (another screen shows), so that the tabs come back as they were without a round through
// the settings file, and in the settings for the next start.
import { invoke } from '../client';
import { settings, type Settings } from '../state';
import { WORKSPACE_KEY, readWorkspace, sameWorkspace, withWorkspace, type Workspace } from './workspace';

// The settings' workspaces are those this window last wrote, written with prefs_put alone:
// the settings view is not set again for them, which would apply the whole look anew (a
// frame lost in the middle of a scroll of the tree).
const shared = { kept: new Map<string, Workspace>(), stored: undefined as unknown };

function stored(): unknown {
  if (shared.stored === undefined) shared.stored = settings.get()[WORKSPACE_KEY];
  return shared.stored;
}

export class WorkspaceStore {
  // The workspace last read or written: one the same is not written again.
  private saved: Workspace | null = null;

  // The vault's workspace to bring back: this run's, else the settings'.
  take(vault: string): Workspace | null {
    const all = stored() as Record<string, unknown> | undefined;
    this.saved = shared.kept.get(vault) ?? readWorkspace(all && typeof all === 'object' ? all[vault] : undefined);
    return this.saved;
  }

  keep(vault: string, ws: Workspace): void {
    shared.kept.set(vault, ws);
    if (sameWorkspace(ws, this.saved)) return;
    this.saved = ws;
    shared.stored = withWorkspace(stored(), vault, ws);
    // A key the front end keeps beside the settings' own fields.
    const kept: Partial<Settings> = { [WORKSPACE_KEY]: shared.stored };
    void invoke('prefs_put', { prefs: kept }).catch(() => undefined);
  }
}
