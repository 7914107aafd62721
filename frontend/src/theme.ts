// Appearance from the settings: the theme (light, dark or following the system), the text
// size and the panes' layout, set as attributes the style sheet and the screens read.
import type { Settings } from './state';

const dark = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;
let last: Settings | null = null;

export const layouts = ['three-pane', 'two-pane', 'one-pane'];

export function resolvedTheme(theme: string, systemDark: boolean): 'light' | 'dark' {
  if (theme === 'light' || theme === 'dark') return theme;
  return systemDark ? 'dark' : 'light';
}

export function applyAppearance(s: Settings, root: HTMLElement = document.documentElement): void {
  last = s;
  root.dataset.theme = resolvedTheme(s.theme, dark?.matches ?? false);
  root.dataset.themeSetting = s.theme;
  root.dataset.layout = layouts.includes(s.layout) ? s.layout : 'three-pane';
  const size = Number.isInteger(s.fontSize) && s.fontSize >= 10 && s.fontSize <= 32 ? s.fontSize : 16;
  root.style.fontSize = `${size}px`;
  root.lang = s.language || 'en';
}

dark?.addEventListener('change', () => {
  if (last) applyAppearance(last);
});
