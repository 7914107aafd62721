// The 3D graphics part, loaded by the graph screen only. For now it draws the nodes it is
// given on a plain 2D canvas; the graph screen brings the real renderer.
import { provide } from './runtime';

export interface Graph3d {
  mount(canvas: HTMLCanvasElement, nodes: { id: string; x: number; y: number }[]): () => void;
}

export const graph3d: Graph3d = provide<Graph3d>('graph3d', {
  mount(canvas, nodes) {
    const ctx = canvas.getContext('2d');
    if (ctx) {
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      for (const n of nodes) {
        ctx.beginPath();
        ctx.arc(n.x, n.y, 3, 0, Math.PI * 2);
        ctx.fill();
      }
    }
    return () => ctx?.clearRect(0, 0, canvas.width, canvas.height);
  },
});
