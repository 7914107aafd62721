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
  const cell = 30;
  // About one node a cell to begin with: a crowded start makes the first steps slow.
  const spread = cell * (dims === 3 ? Math.cbrt(count + 1) : Math.sqrt(count + 1));
  const linkLength = 30;
  for (let i = 0; i < pos.length; i++) pos[i] = (random() - 0.5) * spread;
  let alpha = 1;

  // Grid cells by a number: cell coordinates offset into 0…1023 on each axis.
  const cellOf = (i: number, d: number): number => Math.min(1023, Math.max(0, Math.floor(pos[i * dims + d]! / cell) + 512));
  const keyOf = (x: number, y: number, z: number): number => (x * 1024 + y) * 1024 + z;
  const reach = dims === 3 ? 1 : 0;

  const step = (): number => {
    const grid = new Map<number, number[]>();
    for (let i = 0; i < count; i++) {
      const k = keyOf(cellOf(i, 0), cellOf(i, 1), dims === 3 ? cellOf(i, 2) : 0);
      const list = grid.get(k);
      if (list) list.push(i);
      else grid.set(k, [i]);
    }
    const limit = cell * cell * 4;
    // Repulsion among neighbours.
    for (let i = 0; i < count; i++) {
      const cx = cellOf(i, 0);
      const cy = cellOf(i, 1);
      const cz = dims === 3 ? cellOf(i, 2) : 0;
      const xi = pos[i * dims]!;
      const yi = pos[i * dims + 1]!;
      const zi = dims === 3 ? pos[i * dims + 2]! : 0;
      for (let a = -1; a <= 1; a++)
        for (let b = -1; b <= 1; b++)
          for (let c = -reach; c <= reach; c++) {
            const near = grid.get(keyOf(cx + a, cy + b, cz + c));
            if (!near) continue;
            for (const j of near) {
              if (j <= i) continue;
              let dx = xi - pos[j * dims]!;
              const dy = yi - pos[j * dims + 1]!;
              const dz = dims === 3 ? zi - pos[j * dims + 2]! : 0;
              let dist2 = dx * dx + dy * dy + dz * dz;
              if (dist2 > limit) continue;
              if (dist2 < 0.01) {
                dx = random() - 0.5;
                dist2 = 0.25;
              }
              const f = (60 * alpha) / dist2;
              vel[i * dims]! += dx * f;
              vel[j * dims]! -= dx * f;
              vel[i * dims + 1]! += dy * f;
              vel[j * dims + 1]! -= dy * f;
              if (dims === 3) {
                vel[i * dims + 2]! += dz * f;
                vel[j * dims + 2]! -= dz * f;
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
