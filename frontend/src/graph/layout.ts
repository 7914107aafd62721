// A force layout in two or three dimensions: links pull as springs, nodes push each other
// away within a few cells of a grid (far nodes are left out, so a step stays near linear
// in the number of nodes), and a weak pull keeps the whole near the middle.

export interface Layout {
  dims: 2 | 3;
  pos: Float32Array; // x, y(, z) per node
  step(): number; // one step; answers how far the nodes moved on average
}

export function createLayout(count: number, links: { source: number; target: number }[], dims: 2 | 3, seed = 1): Layout {
  const pos = new Float32Array(count * dims);
  const vel = new Float32Array(count * dims);
  let s = seed;
  const random = (): number => {
    // A fixed sequence, so a graph opens in the same shape each time.
    s = (s * 1103515245 + 12345) & 0x7fffffff;
    return s / 0x7fffffff;
  };
  const spread = 10 * Math.cbrt(count + 1) * (dims === 2 ? 2 : 1);
  for (let i = 0; i < pos.length; i++) pos[i] = (random() - 0.5) * spread;
  const cell = 30;
  const linkLength = 30;
  let alpha = 1;

  const step = (): number => {
    const grid = new Map<string, number[]>();
    const keyOf = (i: number): string => {
      let k = '';
      for (let d = 0; d < dims; d++) k += Math.floor(pos[i * dims + d]! / cell) + ',';
      return k;
    };
    for (let i = 0; i < count; i++) {
      const k = keyOf(i);
      const list = grid.get(k);
      if (list) list.push(i);
      else grid.set(k, [i]);
    }
    const offsets: number[][] = [];
    for (let a = -1; a <= 1; a++) for (let b = -1; b <= 1; b++) for (let c = dims === 3 ? -1 : 0; c <= (dims === 3 ? 1 : 0); c++) offsets.push([a, b, c]);
    // Repulsion among neighbours.
    for (let i = 0; i < count; i++) {
      const base: number[] = [];
      for (let d = 0; d < dims; d++) base.push(Math.floor(pos[i * dims + d]! / cell));
      for (const o of offsets) {
        let k = '';
        for (let d = 0; d < dims; d++) k += base[d]! + o[d]! + ',';
        const near = grid.get(k);
        if (!near) continue;
        for (const j of near) {
          if (j <= i) continue;
          let dist2 = 0;
          const delta = [0, 0, 0];
          for (let d = 0; d < dims; d++) {
            delta[d] = pos[i * dims + d]! - pos[j * dims + d]!;
            dist2 += delta[d]! * delta[d]!;
          }
          if (dist2 > cell * cell * 4) continue;
          if (dist2 < 0.01) {
            delta[0] = random() - 0.5;
            dist2 = 0.25;
          }
          const f = (60 * alpha) / dist2;
          for (let d = 0; d < dims; d++) {
            vel[i * dims + d]! += delta[d]! * f;
            vel[j * dims + d]! -= delta[d]! * f;
          }
        }
      }
    }
    // Springs.
    for (const l of links) {
      let dist2 = 0;
      const delta = [0, 0, 0];
      for (let d = 0; d < dims; d++) {
        delta[d] = pos[l.target * dims + d]! - pos[l.source * dims + d]!;
        dist2 += delta[d]! * delta[d]!;
      }
      const dist = Math.sqrt(dist2) || 1;
      const f = ((dist - linkLength) / dist) * 0.05 * alpha;
      for (let d = 0; d < dims; d++) {
        vel[l.source * dims + d]! += delta[d]! * f;
        vel[l.target * dims + d]! -= delta[d]! * f;
      }
    }
    // Towards the middle, friction, and the move.
    let moved = 0;
    for (let i = 0; i < pos.length; i++) {
      vel[i]! -= pos[i]! * 0.002 * alpha;
      vel[i]! *= 0.6;
      const v = Math.max(-20, Math.min(20, vel[i]!));
      pos[i]! += v;
      moved += Math.abs(v);
    }
    alpha = Math.max(0.02, alpha * 0.985);
    return count ? moved / count : 0;
  };
  return { dims, pos, step };
}
