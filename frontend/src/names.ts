// Names that come from files and peers may hold the Unicode direction controls, which make
// a name read as something else ("report\u202Etxt.exe" draws as "reportexe.txt"). Paths
// may keep them, so every place that shows a name draws them as visible marks instead.
const DIRECTION_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;

export function visibleName(name: string): string {
  return name.replace(DIRECTION_CONTROLS, (c) => `[U+${c.charCodeAt(0).toString(16).toUpperCase()}]`);
}

export function hasDirectionControls(name: string): boolean {
  DIRECTION_CONTROLS.lastIndex = 0;
  return DIRECTION_CONTROLS.test(name);
}
