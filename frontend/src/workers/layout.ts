// A force layout in two or three dimensions: links pull as springs, nodes push each other
// away within the neighbouring cells of a grid (far nodes are left out, so a step stays near
// linear in the number of nodes), and a weak pull keeps the whole near the middle. Typed
// arrays throughout: at ten thousand nodes a step allocates nothing but its grid's map.

export interface Layout {
  dims: 2 | 3;
  pos: Float32Array; // x, y(, z) per node
  step(): number; // one step; answers how far the nodes moved on average
  // New springs for the same nodes (more of the pages read): the nodes stay where they are
  // and the layout warms again so that they find their places.
  relink(pairs: Int32Array): void;
}

// Links as pairs of node indices: source, target, source, target…
export function linkPairs(links: { source: number; target: number }[]): Int32Array {
  const out = new Int32Array(links.length * 2);
  links.forEach((l, k) => {
    out[k * 2] = l.source;
    out[k * 2 + 1] = l.target;
  });
  return out;
}

export function createLayout(
  count: number,
  links: { source: number; target: number }[] | Int32Array,
  dims: 2 | 3,
  seed = 1,
): Layout {
  let pairs = links instanceof Int32Array ? links : linkPairs(links);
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

  const reach = dims === 3 ? 1 : 0;
  // The grid, dense over the cells the nodes span (with a border cell on each side, so that
  // a neighbour's number never falls outside): a cell is a run of `order`, the nodes sorted
  // by cell, starting at `runs[cell]` (-1 for an empty one). A graph spread too far for a
  // dense table falls back to a map.
  const sorted = new Float64Array(count);
  const order = new Int32Array(count);
  const cellOf = new Int32Array(count);
  const raw = new Int32Array(count * 3);
  const runEnd = new Int32Array(count);
  let runs = new Int32Array(0);
  const sparse = new Map<number, number>();
  const denseLimit = Math.max(1 << 21, count * 8);
  let nx = 0;
  let ny = 0;
  let nz = 0;
  let dense = true;

  const index = (): void => {
    let min0 = Infinity,
      min1 = Infinity,
      min2 = Infinity,
      max0 = -Infinity,
      max1 = -Infinity,
      max2 = -Infinity;
    for (let i = 0; i < count; i++) {
      const x = Math.floor(pos[i * dims]! / cell);
      const y = Math.floor(pos[i * dims + 1]! / cell);
      const z = dims === 3 ? Math.floor(pos[i * dims + 2]! / cell) : 0;
      raw[i * 3] = x;
      raw[i * 3 + 1] = y;
      raw[i * 3 + 2] = z;
      if (x < min0) min0 = x;
      if (x > max0) max0 = x;
      if (y < min1) min1 = y;
      if (y > max1) max1 = y;
      if (z < min2) min2 = z;
      if (z > max2) max2 = z;
    }
    nx = max0 - min0 + 3;
    ny = max1 - min1 + 3;
    nz = max2 - min2 + 3;
    dense = nx * ny * nz <= denseLimit;
    for (let i = 0; i < count; i++) {
      const c = dense
        ? ((raw[i * 3]! - min0 + 1) * ny + (raw[i * 3 + 1]! - min1 + 1)) * nz + (raw[i * 3 + 2]! - min2 + 1)
        : ((raw[i * 3]! - min0 + 1) * 1024 + (raw[i * 3 + 1]! - min1 + 1)) * 1024 + (raw[i * 3 + 2]! - min2 + 1);
      cellOf[i] = c;
      // Cell and index in one number (index < 2^20): a numeric sort groups the cells.
      sorted[i] = c * 1048576 + i;
    }
    sorted.sort();
    if (dense) {
      if (runs.length < nx * ny * nz) runs = new Int32Array(nx * ny * nz);
      runs.fill(-1, 0, nx * ny * nz);
    } else sparse.clear();
    let runStart = 0;
    let last = -1;
    for (let k = 0; k < count; k++) {
      const v = sorted[k]!;
      const c = Math.floor(v / 1048576);
      order[k] = v - c * 1048576;
      if (c !== last) {
        runStart = k;
        last = c;
        if (dense) runs[c] = k;
        else sparse.set(c, k);
      }
      runEnd[runStart] = k + 1;
    }
  };

  const step = (): number => {
    if (count === 0) return 0;
    index();
    // Neighbouring cells as offsets of a cell's number.
    const offsets: number[] = [];
    const sy = dense ? nz : 1024;
    const sx = dense ? ny * nz : 1024 * 1024;
    for (let a = -1; a <= 1; a++)
      for (let b = -1; b <= 1; b++) for (let c = -reach; c <= reach; c++) offsets.push(a * sx + b * sy + c);
    const limit = cell * cell * 4;
    const push = 60 * alpha;
    // Repulsion among neighbours, each pair once.
    for (let i = 0; i < count; i++) {
      const home = cellOf[i]!;
      const xi = pos[i * dims]!;
      const yi = pos[i * dims + 1]!;
      const zi = dims === 3 ? pos[i * dims + 2]! : 0;
      let fx = 0;
      let fy = 0;
      let fz = 0;
      for (const o of offsets) {
        const start = dense ? runs[home + o]! : (sparse.get(home + o) ?? -1);
        if (start < 0) continue;
        const end = runEnd[start]!;
        for (let k = start; k < end; k++) {
          const j = order[k]!;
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
          const f = push / dist2;
          fx += dx * f;
          fy += dy * f;
          fz += dz * f;
          vel[j * dims]! -= dx * f;
          vel[j * dims + 1]! -= dy * f;
          if (dims === 3) vel[j * dims + 2]! -= dz * f;
        }
      }
      vel[i * dims]! += fx;
      vel[i * dims + 1]! += fy;
      if (dims === 3) vel[i * dims + 2]! += fz;
    }
    // Springs.
    const pull = 0.05 * alpha;
    for (let k = 0; k < pairs.length; k += 2) {
      const a = pairs[k]! * dims;
      const b = pairs[k + 1]! * dims;
      const dx = pos[b]! - pos[a]!;
      const dy = pos[b + 1]! - pos[a + 1]!;
      const dz = dims === 3 ? pos[b + 2]! - pos[a + 2]! : 0;
      const dist = Math.sqrt(dx * dx + dy * dy + dz * dz) || 1;
      const f = ((dist - linkLength) / dist) * pull;
      vel[a]! += dx * f;
      vel[b]! -= dx * f;
      vel[a + 1]! += dy * f;
      vel[b + 1]! -= dy * f;
      if (dims === 3) {
        vel[a + 2]! += dz * f;
        vel[b + 2]! -= dz * f;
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
  const relink = (next: Int32Array): void => {
    pairs = next;
    alpha = Math.max(alpha, 0.5);
  };
  return { dims, pos, step, relink };
}
