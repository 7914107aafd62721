// The graph drawn flat on a 2D canvas, for a window without WebGL: panned by dragging,
// zoomed by the wheel, with the same answers as the 3D scene.
import type { Scene, SceneData } from '../graph3d';

export function mount2d(canvas: HTMLCanvasElement, data: SceneData): Scene {
  const ctx = canvas.getContext('2d')!;
  let pos = new Float32Array(data.count * 2);
  let scale = 1;
  let zoomed = false;
  let pan = { x: 0, y: 0 };
  let highlighted: number | null = null;
  let dragging: { x: number; y: number } | null = null;
  let dirty = true;
  const colour = (i: number): string =>
    i === highlighted
      ? '#ff9e1a'
      : `rgb(${Math.round(data.color[i * 3]! * 255)},${Math.round(data.color[i * 3 + 1]! * 255)},${Math.round(data.color[i * 3 + 2]! * 255)})`;
  const toScreen = (i: number): { x: number; y: number } => ({
    x: canvas.clientWidth / 2 + pan.x + pos[i * 2]! * scale,
    y: canvas.clientHeight / 2 + pan.y + pos[i * 2 + 1]! * scale,
  });
  const draw = (): void => {
    frame = requestAnimationFrame(draw);
    if (!dirty) return;
    dirty = false;
    const ratio = window.devicePixelRatio || 1;
    const w = canvas.clientWidth;
    const h = canvas.clientHeight;
    if (canvas.width !== Math.round(w * ratio) || canvas.height !== Math.round(h * ratio)) {
      canvas.width = Math.round(w * ratio);
      canvas.height = Math.round(h * ratio);
    }
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, w, h);
    ctx.strokeStyle = 'rgba(136,144,160,0.35)';
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (const l of data.links) {
      const a = toScreen(l.source);
      const b = toScreen(l.target);
      ctx.moveTo(a.x, a.y);
      ctx.lineTo(b.x, b.y);
    }
    ctx.stroke();
    for (let i = 0; i < data.count; i++) {
      const p = toScreen(i);
      if (p.x < -20 || p.y < -20 || p.x > w + 20 || p.y > h + 20) continue;
      ctx.fillStyle = colour(i);
      ctx.beginPath();
      ctx.arc(p.x, p.y, Math.max(1.5, (data.size[i]! / 2) * Math.sqrt(scale)), 0, Math.PI * 2);
      ctx.fill();
    }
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
