// The graph drawn flat on a 2D canvas, for a window without WebGL: panned by dragging,
// zoomed by the wheel, with the same answers as the 3D scene.
import type { Scene, SceneData } from '../graph3d';

// Longest a frame spends drawing: a large graph is drawn over several frames into a canvas of
// its own and shown once whole, so that the window keeps answering meanwhile.
const SLICE_MS = 12;

interface Pass {
  pos: Float32Array;
  pairs: Int32Array;
  size: Float32Array;
  scale: number;
  x0: number;
  y0: number;
  link: number; // the next link's index into pairs
  node: number; // the next node
}

export function mount2d(canvas: HTMLCanvasElement, given: SceneData): Scene {
  let data = given;
  const ctx = canvas.getContext('2d')!;
  const back = document.createElement('canvas');
  const bctx = back.getContext('2d')!;
  let pos = new Float32Array(data.count * 2);
  let scale = 1;
  let zoomed = false;
  let pan = { x: 0, y: 0 };
  let highlighted: number | null = null;
  let dragging: { x: number; y: number } | null = null;
  let dirty = true;
  let pass: Pass | null = null;
  const colours = Array.from(
    { length: data.count },
    (_, i) =>
      `rgb(${Math.round(data.color[i * 3]! * 255)},${Math.round(data.color[i * 3 + 1]! * 255)},${Math.round(data.color[i * 3 + 2]! * 255)})`,
  );
  const toScreen = (i: number): { x: number; y: number } => ({
    x: canvas.clientWidth / 2 + pan.x + pos[i * 2]! * scale,
    y: canvas.clientHeight / 2 + pan.y + pos[i * 2 + 1]! * scale,
  });
  const begin = (): Pass => {
    const ratio = window.devicePixelRatio || 1;
    const w = canvas.clientWidth;
    const h = canvas.clientHeight;
    if (back.width !== Math.round(w * ratio) || back.height !== Math.round(h * ratio)) {
      back.width = Math.round(w * ratio);
      back.height = Math.round(h * ratio);
    }
    bctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    bctx.clearRect(0, 0, w, h);
    bctx.strokeStyle = 'rgba(136,144,160,0.35)';
    bctx.lineWidth = 1;
    return { pos, pairs: data.pairs, size: data.size, scale, x0: w / 2 + pan.x, y0: h / 2 + pan.y, link: 0, node: 0 };
  };
  // Draws on from where the pass stood until its time is up; answers whether it is whole.
  const drawOn = (p: Pass, until: number): boolean => {
    const w = canvas.clientWidth;
    const h = canvas.clientHeight;
    while (p.link < p.pairs.length) {
      bctx.beginPath();
      for (const end = Math.min(p.pairs.length, p.link + 8000); p.link < end; p.link += 2) {
        const a = p.pairs[p.link]! * 2;
        const b = p.pairs[p.link + 1]! * 2;
        bctx.moveTo(p.x0 + p.pos[a]! * p.scale, p.y0 + p.pos[a + 1]! * p.scale);
        bctx.lineTo(p.x0 + p.pos[b]! * p.scale, p.y0 + p.pos[b + 1]! * p.scale);
      }
      bctx.stroke();
      if (performance.now() > until) return false;
    }
    const grow = Math.sqrt(p.scale);
    while (p.node < data.count) {
      // Nodes of one colour in a row are filled as one shape.
      const colour = colours[p.node]!;
      bctx.fillStyle = colour;
      bctx.beginPath();
      const end = Math.min(data.count, p.node + 2000);
      for (; p.node < end && colours[p.node] === colour; p.node++) {
        const i = p.node;
        const x = p.x0 + p.pos[i * 2]! * p.scale;
        const y = p.y0 + p.pos[i * 2 + 1]! * p.scale;
        if (x < -20 || y < -20 || x > w + 20 || y > h + 20) continue;
        const r = Math.max(1.5, (p.size[i]! / 2) * grow);
        bctx.moveTo(x + r, y);
        bctx.arc(x, y, r, 0, Math.PI * 2);
      }
      bctx.fill();
      if (performance.now() > until) return false;
    }
    if (highlighted !== null && highlighted < data.count) {
      const i = highlighted;
      bctx.fillStyle = '#ff9e1a';
      bctx.beginPath();
      bctx.arc(
        p.x0 + p.pos[i * 2]! * p.scale,
        p.y0 + p.pos[i * 2 + 1]! * p.scale,
        Math.max(1.5, (p.size[i]! / 2) * grow),
        0,
        Math.PI * 2,
      );
      bctx.fill();
    }
    return true;
  };
  const draw = (): void => {
    frame = requestAnimationFrame(draw);
    if (!pass) {
      if (!dirty) return;
      dirty = false;
      pass = begin();
    }
    if (!drawOn(pass, performance.now() + SLICE_MS)) return;
    pass = null;
    if (canvas.width !== back.width || canvas.height !== back.height) {
      canvas.width = back.width;
      canvas.height = back.height;
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(back, 0, 0);
  };
  let frame = requestAnimationFrame(draw);
  const down = (e: PointerEvent): void => {
    dragging = { x: e.clientX, y: e.clientY };
  };
  const move = (e: PointerEvent): void => {
    if (!dragging) return;
    pan = { x: pan.x + e.clientX - dragging.x, y: pan.y + e.clientY - dragging.y };
    dragging = { x: e.clientX, y: e.clientY };
    dirty = true;
  };
  const up = (): void => {
    dragging = null;
  };
  const wheel = (e: WheelEvent): void => {
    e.preventDefault();
    zoomed = true;
    scale = Math.min(20, Math.max(0.02, scale * Math.exp(-e.deltaY * 0.001)));
    dirty = true;
  };
  canvas.addEventListener('pointerdown', down);
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
  canvas.addEventListener('wheel', wheel, { passive: false });
  const resize = new ResizeObserver(() => (dirty = true));
  resize.observe(canvas);
  return {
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
      dirty = true;
    },
    relink(pairs, size) {
      data = { ...data, pairs, size };
      dirty = true;
    },
    highlight(node) {
      highlighted = node;
      dirty = true;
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
