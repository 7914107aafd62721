// Dragging: a chip held and moved over another day (month, all day) or another time (week,
// day) moves its event there when let go.
import type { CalendarEvent } from '../commands.gen';
import { dayKey, eventSpan } from './model';
import { dropMove, minutesAt, type DropTarget, type Move } from './grid';

export interface Dragger {
  start(down: MouseEvent, e: CalendarEvent, el: HTMLElement): void;
  // Whether the pointer has just dragged: the click that follows the release is the drag's.
  moved(): boolean;
}

export function dragger(drop: (e: CalendarEvent, move: Move) => void): Dragger {
  let dragMoved = false;
  const start = (down: MouseEvent, e: CalendarEvent, el: HTMLElement): void => {
    if (down.button !== 0) return;
    dragMoved = false;
    const x0 = down.clientX;
    const y0 = down.clientY;
    const grabbedDay = (el.closest('[data-day]') as HTMLElement | null)?.dataset.day ?? dayKey(eventSpan(e).start);
    let ghost: HTMLElement | null = null;
    const target = (ev: MouseEvent): DropTarget | null => {
      const under = document
        .elementsFromPoint(ev.clientX, ev.clientY)
        .find((n) => n !== ghost && (n as HTMLElement).dataset?.day) as HTMLElement | undefined;
      if (!under) return null;
      if (under.classList.contains('cal-column'))
        return { day: under.dataset.day!, minutes: minutesAt(ev.clientY - under.getBoundingClientRect().top) };
      return { day: under.dataset.day!, minutes: null };
    };
    const grabOffset = !e.allDay && el.closest('.cal-column') ? down.clientY - el.getBoundingClientRect().top : 0;
    const clearDrop = (): void => {
      for (const n of document.querySelectorAll('.cal-drop')) n.classList.remove('cal-drop');
    };
    const move = (ev: MouseEvent): void => {
      if (!dragMoved && Math.hypot(ev.clientX - x0, ev.clientY - y0) < 5) return;
      if (!dragMoved) {
        dragMoved = true;
        ghost = el.cloneNode(true) as HTMLElement;
        ghost.classList.add('cal-ghost');
        ghost.style.width = `${el.getBoundingClientRect().width}px`;
        ghost.removeAttribute('data-id');
        document.body.append(ghost);
      }
      ghost!.style.left = `${ev.clientX + 4}px`;
      ghost!.style.top = `${ev.clientY - grabOffset}px`;
      clearDrop();
      const t = target(ev);
      if (t) document.querySelector(`.cal-body [data-day="${t.day}"]`)?.classList.add('cal-drop');
    };
    const up = (ev: MouseEvent): void => {
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up, true);
      ghost?.remove();
      clearDrop();
      if (!dragMoved) return;
      setTimeout(() => (dragMoved = false), 0);
      const t = target(ev);
      if (t) drop(e, dropMove(e, grabbedDay, t, grabOffset));
    };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up, true);
  };
  return { start, moved: () => dragMoved };
}
