// The notices at the window's foot: information that fades by itself, and failures that stay
// until dismissed (Escape closes the newest). The same notice again refreshes the one shown.
import { h, icon } from '../dom';
import { describeError } from '../errors';
import { icons } from '../icons';

let toasts: HTMLElement | null = null;

// The notices' host, made once: notices raised before the frame stands are kept in it.
export function noticeHost(): HTMLElement {
  toasts = toasts ?? h('div', { class: 'toasts', 'aria-live': 'assertive' });
  return toasts;
}

// Screens whose composer runs along their foot: a notice stands above it, not over Send.
const composers = '#screen :is(.chat-composer, .messages-composer)';
// The notices on screen by kind and text: the same one again refreshes the one shown.
const shownToasts = new Map<string, { item: HTMLElement; close(): void; timer?: ReturnType<typeof setTimeout> }>();
let placing: ReturnType<typeof setInterval> | undefined;

function placeToasts(): void {
  if (!toasts) return;
  let clear = 0;
  for (const el of document.querySelectorAll<HTMLElement>(composers)) {
    const r = el.getBoundingClientRect();
    if (r.height > 0 && r.top < window.innerHeight) clear = Math.max(clear, window.innerHeight - r.top);
  }
  const value = clear ? `${Math.ceil(clear)}px` : '';
  if (toasts.style.getPropertyValue('--toast-clear') !== value) toasts.style.setProperty('--toast-clear', value);
}

// How long an information notice stays, and how long it takes to fade.
const NOTICE_MS = 5000;
const NOTICE_FADE_MS = 400;

function toast(kind: 'error' | 'info', title: string, detail = ''): void {
  if (!toasts) return;
  const host = toasts;
  placeToasts();
  // The screen under the notices changes while they are up (another screen, a taller
  // composer): their place follows it for as long as any is shown.
  placing ??= setInterval(() => {
    placeToasts();
    if (!shownToasts.size) {
      clearInterval(placing);
      placing = undefined;
    }
  }, 300);
  const key = `${kind}\n${title}\n${detail}`;
  // Declared before the timer that calls it is set: a notice shown again returns early, and
  // its timer must not find this still undeclared when it fires.
  const fadeOut = (then: () => void): void => {
    const entry = shownToasts.get(key);
    if (!entry) return;
    entry.item.classList.add('toast-leaving');
    entry.timer = setTimeout(then, NOTICE_FADE_MS);
  };
  // Notices fade by themselves; errors stay until dismissed (Escape closes the newest).
  const lasting = (close: () => void): ReturnType<typeof setTimeout> | undefined =>
    kind === 'info' ? setTimeout(() => fadeOut(close), NOTICE_MS) : undefined;
  const shown = shownToasts.get(key);
  if (shown) {
    clearTimeout(shown.timer);
    shown.timer = lasting(shown.close);
    host.appendChild(shown.item); // the newest at the foot, as a new one would be
    shown.item.classList.remove('toast-leaving');
    shown.item.classList.remove('toast-again');
    void shown.item.offsetWidth; // so the animation runs again
    shown.item.classList.add('toast-again');
    return;
  }
  const close = (): void => {
    const entry = shownToasts.get(key);
    if (entry?.item === item) {
      clearTimeout(entry.timer);
      shownToasts.delete(key);
    }
    item.remove();
  };
  const item = h(
    'div',
    { class: `toast toast-${kind}`, role: kind === 'error' ? 'alert' : 'status' },
    h(
      'div',
      { class: 'toast-text' },
      h('strong', null, title),
      detail ? h('span', { class: 'toast-detail' }, detail) : null,
    ),
    h(
      'button',
      { type: 'button', class: 'icon-button', 'aria-label': 'Dismiss', onClick: close },
      icon(icons.close, 16),
    ),
  );
  item.dataset.kind = kind;
  host.appendChild(item);
  shownToasts.set(key, { item, close, timer: lasting(close) });
}

// Escape outside a dialog closes the newest error notice; answers whether one was closed.
export function dismissNewestError(): boolean {
  const items = toasts ? [...toasts.children] : [];
  const newest = items.reverse().find((el) => (el as HTMLElement).dataset.kind === 'error');
  const entry = [...shownToasts.values()].find((t) => t.item === newest);
  if (!entry) return false;
  entry.close();
  return true;
}

export function showError(error: unknown, context?: string): void {
  const { title, detail } = describeError(error);
  toast('error', context ? `${context}: ${title}` : title, detail);
}

export function notify(message: string): void {
  toast('info', message);
}
