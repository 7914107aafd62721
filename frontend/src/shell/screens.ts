// The screens: the rail that lists them, and the one open screen, built when shown and taken
// down when another is.
import { h, icon, replace } from '../dom';
import { reportError } from '../errors';
import { keyLabel } from '../keys';
import { observable } from '../observable';
import { registerAction } from './palette';

export interface ScreenDef {
  id: string;
  title: string;
  icon: string[]; // path data, see icons.ts
  keys?: string; // e.g. "Mod-1"
  order?: number; // place in the rail, lower first; registration order otherwise
  // Builds the screen into el; the answer takes it down again.
  mount(el: HTMLElement): () => void;
}

const screens: ScreenDef[] = [];
export const currentScreen = observable<string | null>(null);

const badges = new Map<string, number>();
let rail: HTMLElement | null = null;
let screenHost: HTMLElement | null = null;
let unmountScreen: (() => void) | null = null;

export function registerScreen(def: ScreenDef): void {
  if (screens.some((s) => s.id === def.id)) throw new Error(`screen ${def.id} registered twice`);
  screens.push(def);
  screens.sort((a, b) => (a.order ?? 100) - (b.order ?? 100));
  registerAction({
    id: `screen.${def.id}`,
    title: `Go to ${def.title}`,
    name: def.title,
    keys: def.keys,
    run: () => showScreen(def.id),
  });
  renderRail();
}

export function showScreen(id: string): void {
  const def = screens.find((s) => s.id === id);
  if (!def || !screenHost) return;
  if (currentScreen.get() === id) return;
  unmountScreen?.();
  unmountScreen = null;
  const el = h('section', { class: 'screen-body', 'aria-label': def.title, dataset: { screen: def.id } });
  replace(screenHost, el);
  currentScreen.set(id);
  renderRail();
  try {
    unmountScreen = def.mount(el);
  } catch (error) {
    reportError(error, `Opening ${def.title}`);
  }
}

// A count the rail shows on a screen's button (unread messages); 0 shows none. Changed on
// the button in place: a rail drawn anew under the pointer would lose the click on it.
export function setScreenBadge(id: string, count: number): void {
  const n = Math.max(0, Math.floor(count));
  if ((badges.get(id) ?? 0) === n) return;
  if (n) badges.set(id, n);
  else badges.delete(id);
  const def = screens.find((s) => s.id === id);
  const button = rail?.querySelector<HTMLElement>(`.rail-button[data-screen="${CSS.escape(id)}"]`);
  if (!def || !button) return;
  button.setAttribute('aria-label', railLabel(def));
  button.querySelector('.rail-badge')?.remove();
  const badge = badgeOf(id);
  if (badge) button.append(badge);
}

function railLabel(s: ScreenDef): string {
  const n = badges.get(s.id) ?? 0;
  return n ? `${s.title}, ${n} unread` : s.title;
}

function badgeOf(id: string): HTMLElement | null {
  const n = badges.get(id) ?? 0;
  return n ? h('span', { class: 'rail-badge', 'aria-hidden': 'true' }, n > 99 ? '99+' : String(n)) : null;
}

function renderRail(): void {
  if (!rail) return;
  const active = currentScreen.get();
  replace(
    rail,
    screens.map((s) =>
      h(
        'button',
        {
          class: 'rail-button',
          type: 'button',
          title: s.keys ? `${s.title} (${keyLabel(s.keys)})` : s.title,
          'aria-label': railLabel(s),
          'aria-current': s.id === active ? 'page' : undefined,
          dataset: { screen: s.id },
          onClick: () => showScreen(s.id),
        },
        icon(s.icon, 22),
        badgeOf(s.id),
      ),
    ),
  );
}

// The rail and the host of the open screen, put in the frame once it stands; answers the
// screen to show first: the one asked for if there is one, else the first in the rail.
export function placeScreens(railEl: HTMLElement, host: HTMLElement, firstScreen?: string): string | undefined {
  rail = railEl;
  screenHost = host;
  renderRail();
  return firstScreen && screens.some((s) => s.id === firstScreen) ? firstScreen : screens[0]?.id;
}
