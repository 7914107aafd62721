// Names that come from files and peers may hold the Unicode direction controls, which make
// a name read as something else ("report\u202Etxt.exe" draws as "reportexe.txt"). Paths
// may keep them, so every place that shows a name draws them as visible marks instead. The
// invisible marks (LRM, RLM, ALM) reorder what follows them just as well.
const DIRECTION_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

export function visibleName(name: string): string {
  return name.replace(DIRECTION_CONTROLS, (c) => `[U+${c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}]`);
}

export function hasDirectionControls(name: string): boolean {
  DIRECTION_CONTROLS.lastIndex = 0;
  return DIRECTION_CONTROLS.test(name);
}

// A user id is "name@serverId"; people know each other by the name, the server's id (a long
// code) is for the tooltip.
export function userName(user: string): string {
  const at = user.lastIndexOf('@');
  return visibleName(at > 0 ? user.slice(0, at) : user);
}
