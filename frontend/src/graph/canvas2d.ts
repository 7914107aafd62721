// The graph drawn flat on a 2D canvas, for a window without WebGL: panned by dragging,
// zoomed by the wheel, with the same answers as the 3D scene. A large graph takes longer than
// a frame to draw: it is drawn aside, a slice of time each frame, and shown once whole, the
// last whole drawing staying in view (moved with the pan) meanwhile.
import type { Scene, SceneData } from '../graph3d';
import { timed } from './profile';

// Time given to the drawing in a frame, in ms.
const sliceMs = 8;
const checkEvery = 1024;

export function mount2d(canvas: HTMLCanvasElement, data: SceneData): Scene {
  const ctx = canvas.getContext('2d')!;
  let pairs = data.pairs;
  let size = data.size;
  let pos = new Float32Array(data.count * 2);
  let scale = 1;
  let zoomed = false;
  let pan = { x: 0, y: 0 };
  let highlighted: number | null = null;
  let dragging: { x: number; y: number } | null = null;
  let dirty = true; // the drawing no longer matches the graph or the view
  let overlay = true; // what is in view must be put on the canvas again
  const colour = (i: number): string =>
    `rgb(${Math.round(data.color[i * 3]! * 255)},${Math.round(data.color[i * 3 + 1]! * 255)},${Math.round(data.color[i * 3 + 2]! * 255)})`;
  const toScreen = (i: number): { x: number; y: number } => ({
    x: canvas.clientWidth / 2 + pan.x + pos[i * 2]! * scale,
    y: canvas.clientHeight / 2 + pan.y + pos[i * 2 + 1]! * scale,
  });
  const radiusOf = (i: number, s: number): number => Math.max(1.5, (size[i]! / 2) * Math.sqrt(s));

  // Two bitmaps: the last whole drawing, and the one being drawn.
  const shown = { canvas: document.createElement('canvas'), pan: { x: 0, y: 0 }, scale: 1, ready: false };
  let aside = document.createElement('canvas');
  interface Job {
    pos: Float32Array;
    pairs: Int32Array;
    size: Float32Array;
    pan: { x: number; y: number };
    scale: number;
    w: number;
    h: number;
    ratio: number;
    link: number; // the next link to draw (pair index)
    node: number; // the next node
    ctx: CanvasRenderingContext2D;
  }
  let job: Job | null = null;

  const begin = (w: number, h: number, ratio: number): Job => {
    const c = aside;
    if (c.width !== canvas.width || c.height !== canvas.height) {
      c.width = canvas.width;
      c.height = canvas.height;
    }
    const g = c.getContext('2d')!;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, w, h);
    g.strokeStyle = 'rgba(136,144,160,0.35)';
    g.lineWidth = 1;
    return { pos, pairs, size, pan: { ...pan }, scale, w, h, ratio, link: 0, node: 0, ctx: g };
  };

  // Draws on until the slice is spent; answers whether the drawing is whole.
  const advance = (j: Job, until: number): boolean => {
    const g = j.ctx;
    const cx = j.w / 2 + j.pan.x;
    const cy = j.h / 2 + j.pan.y;
    const p = j.pos;
    if (j.link < j.pairs.length) {
      g.beginPath();
      let k = j.link;
      for (; k < j.pairs.length; k += 2) {
        if (k % checkEvery === 0 && k > j.link && performance.now() > until) break;
        const a = j.pairs[k]! * 2;
        const b = j.pairs[k + 1]! * 2;
        const ax = cx + p[a]! * j.scale;
        const ay = cy + p[a + 1]! * j.scale;
        const bx = cx + p[b]! * j.scale;
        const by = cy + p[b + 1]! * j.scale;
        // Off the canvas on one side, or shorter than a pixel: nothing to see.
        if ((ax < 0 && bx < 0) || (ay < 0 && by < 0) || (ax > j.w && bx > j.w) || (ay > j.h && by > j.h)) continue;
        if (Math.abs(ax - bx) < 0.5 && Math.abs(ay - by) < 0.5) continue;
        g.moveTo(ax, ay);
        g.lineTo(bx, by);
      }
      g.stroke();
      j.link = k;
      if (j.link < j.pairs.length) return false;
    }
    const count = j.pos.length / 2;
    let fill = '';
    g.beginPath();
    let i = j.node;
    for (; i < count; i++) {
      if (i % checkEvery === 0 && i > j.node && performance.now() > until) break;
      const x = cx + p[i * 2]! * j.scale;
      const y = cy + p[i * 2 + 1]! * j.scale;
      if (x < -20 || y < -20 || x > j.w + 20 || y > j.h + 20) continue;
      const c = colour(i);
      if (c !== fill) {
        if (fill) {
          g.fill();
          g.beginPath();
        }
        fill = c;
        g.fillStyle = c;
      }
      const r = Math.max(1.5, (j.size[i]! / 2) * Math.sqrt(j.scale));
      g.moveTo(x + r, y);
      g.arc(x, y, r, 0, Math.PI * 2);
    }
    if (fill) g.fill();
    j.node = i;
    return j.node >= count;
  };

  const draw = (): void => {
    frame = requestAnimationFrame(draw);
    timed('2d drawing', paint);
  };
  const paint = (): void => {
    const until = performance.now() + sliceMs;
    const ratio = window.devicePixelRatio || 1;
    const w = canvas.clientWidth;
    const h = canvas.clientHeight;
    if (canvas.width !== Math.round(w * ratio) || canvas.height !== Math.round(h * ratio)) {
      canvas.width = Math.round(w * ratio);
      canvas.height = Math.round(h * ratio);
      dirty = true;
      job = null;
    }
    if (!job && dirty) {
      dirty = false;
      job = begin(w, h, ratio);
    }
    if (job && advance(job, until)) {
      const done = shown.canvas;
      shown.canvas = aside;
      aside = done;
      shown.pan = job.pan;
      shown.scale = job.scale;
      shown.ready = true;
      job = null;
      overlay = true;
    }
    if (!overlay || !shown.ready) return;
    overlay = false;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    // The last whole drawing, where the pan has taken it since (a zoom waits for the next).
    if (shown.scale === scale)
      ctx.drawImage(shown.canvas, (pan.x - shown.pan.x) * ratio, (pan.y - shown.pan.y) * ratio);
    else ctx.drawImage(shown.canvas, 0, 0);
    if (highlighted !== null && highlighted < data.count) {
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      const p = toScreen(highlighted);
      ctx.fillStyle = '#ff9e1a';
      ctx.beginPath();
      ctx.arc(p.x, p.y, radiusOf(highlighted, scale), 0, Math.PI * 2);
      ctx.fill();
    }
  };
  let frame = requestAnimationFrame(draw);
  const changed = (): void => {
    dirty = true;
    overlay = true;
  };
  const down = (e: PointerEvent): void => {
    dragging = { x: e.clientX, y: e.clientY };
  };
  const move = (e: PointerEvent): void => {
    if (!dragging) return;
    pan = { x: pan.x + e.clientX - dragging.x, y: pan.y + e.clientY - dragging.y };
    dragging = { x: e.clientX, y: e.clientY };
    changed();
  };
  const up = (): void => {
    dragging = null;
  };
  const wheel = (e: WheelEvent): void => {
    e.preventDefault();
    zoomed = true;
    scale = Math.min(20, Math.max(0.02, scale * Math.exp(-e.deltaY * 0.001)));
    changed();
  };
  canvas.addEventListener('pointerdown', down);
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
  canvas.addEventListener('wheel', wheel, { passive: false });
  const resize = new ResizeObserver(changed);
  resize.observe(canvas);
  return {
    ready: Promise.resolve(),
    update(p3) {
      pos = new Float32Array(data.count * 2);
      let extent = 1;
      for (let i = 0; i < data.count; i++) {
        pos[i * 2] = p3[i * 3]!;
        pos[i * 2 + 1] = p3[i * 3 + 1]!;
        extent = Math.max(extent, Math.abs(pos[i * 2]!), Math.abs(pos[i * 2 + 1]!));
      }
      // Fits the graph to the canvas until the user zooms.
      if (!zoomed) scale = (Math.min(canvas.clientWidth, canvas.clientHeight) / 2 - 24) / extent;
      changed();
    },
    relink(next, sizes) {
      pairs = next;
      size = sizes;
      changed();
    },
    // The flat view never turns.
    still() {},
    highlight(node) {
      highlighted = node;
      overlay = true;
    },
    project: (i) => (i >= 0 && i < data.count ? toScreen(i) : null),
    destroy() {
      cancelAnimationFrame(frame);
      resize.disconnect();
      canvas.removeEventListener('pointerdown', down);
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      canvas.removeEventListener('wheel', wheel);
    },
  };
}
