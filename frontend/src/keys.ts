// Key specs as "Mod-Shift-p": modifiers (Mod is Control here, Ctrl, Alt, Shift, Meta) and a
// key name as KeyboardEvent.key gives it ("p", "1", "Escape", "ArrowUp"), compared without case.

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

interface Spec {
  key: string;
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  meta: boolean;
}

function parse(spec: string): Spec {
  const parts = spec.split(/-(?!$)/);
  const key = parts.pop() ?? '';
  const mods = new Set(parts.map((p) => p.toLowerCase()));
  return {
    key: key.toLowerCase(),
    ctrl: mods.has('mod') || mods.has('ctrl'),
    alt: mods.has('alt'),
    shift: mods.has('shift'),
    meta: mods.has('meta'),
  };
}

export function matchesKey(event: KeyLike, spec: string): boolean {
  const s = parse(spec);
  // With Shift or Alt held a digit arrives changed ("!" for 1): the physical key counts too.
  const physical = /^[a-z]$/.test(s.key) ? 'key' + s.key : /^[0-9]$/.test(s.key) ? 'digit' + s.key : null;
  // The engine names Shift+Tab's key (ISO_Left_Tab) "Unidentified": its physical key counts.
  const unnamed = event.key === 'Unidentified' && event.code?.toLowerCase() === s.key;
  const keyMatches =
    event.key.toLowerCase() === s.key || (physical !== null && event.code?.toLowerCase() === physical) || unnamed;
  return (
    keyMatches &&
    event.ctrlKey === s.ctrl &&
    event.altKey === s.alt &&
    event.shiftKey === s.shift &&
    event.metaKey === s.meta
  );
}

// "Mod-Shift-p" as the user reads it: "Ctrl+Shift+P".
export function keyLabel(spec: string): string {
  const parts = spec.split(/-(?!$)/);
  return parts
    .map((p, i) => {
      if (i < parts.length - 1) return p === 'Mod' ? 'Ctrl' : p;
      return p.length === 1 ? p.toUpperCase() : p;
    })
    .join('+');
}
