// The 3D graphics part, loaded by the graph screen only: the graph's nodes as sized points
// and its links as lines, turned by dragging, zoomed by the wheel, with a node found under
// the pointer. Without WebGL it says so and the screen draws in 2D instead. Two draw calls
// whatever the size: the points, and the lines indexed into the same positions, so a move
// uploads the nodes' places once and nothing per link.
import * as THREE from 'three';
import { provide } from './runtime';

export interface SceneData {
  count: number;
  pairs: Int32Array; // the links: source, target, source, target…
  size: Float32Array; // a point's diameter in pixels
  color: Float32Array; // r, g, b per node
}

export interface Scene {
  update(pos: Float32Array): void; // x, y, z per node
  // The same nodes with more links and new sizes (more of the pages read).
  relink(pairs: Int32Array, size: Float32Array): void;
  highlight(node: number | null): void;
  // Keeps the view from turning by itself (while the graph is read: each turn is a drawing).
  still(still: boolean): void;
  // Where a node shows on the canvas (CSS pixels).
  project(node: number): { x: number; y: number } | null;
  // Settles once the first picture is drawn.
  ready: Promise<void>;
  destroy(): void;
}

export interface Graph3d {
  webgl(): boolean;
  // `timed`: runs the drawing, timing it for the benchmark.
  mount(canvas: HTMLCanvasElement, data: SceneData, timed?: (what: string, run: () => void) => void): Scene;
}

// The shaders are the window's own, kept small: where software draws, each is compiled on
// the page on its first drawing, and the engine's stock ones are many times the size.
const vertex = `
precision highp float;
uniform mat4 modelViewMatrix;
uniform mat4 projectionMatrix;
uniform float scale;
attribute vec3 position;
attribute float size;
attribute vec3 color;
varying vec3 vColor;
void main() {
  vColor = color;
  vec4 mv = modelViewMatrix * vec4(position, 1.0);
  gl_PointSize = size * scale * (300.0 / -mv.z);
  gl_Position = projectionMatrix * mv;
}`;
const fragment = `
precision mediump float;
varying vec3 vColor;
void main() {
  vec2 c = gl_PointCoord - vec2(0.5);
  if (dot(c, c) > 0.25) discard;
  gl_FragColor = vec4(vColor, 1.0);
}`;
const linkVertex = `
precision highp float;
uniform mat4 modelViewMatrix;
uniform mat4 projectionMatrix;
attribute vec3 position;
void main() {
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}`;
const linkFragment = `
precision mediump float;
uniform vec4 tint;
void main() {
  gl_FragColor = tint;
}`;
const linkTint = [0x88 / 255, 0x90 / 255, 0xa0 / 255, 0.35];

// The largest graph smoothed, by its nodes and its links: a large vault's graph is first drawn
// before its links are read.
const smoothNodes = 10000;
const smoothLinks = 40000;
// What a drawing may cost, in ms between two frames: above `slowMs` the next one draws less,
// below `quickMs` it may draw more. Far inside the tenth of a second a person feels.
const slowMs = 45;
const quickMs = 25;
// Links a drawing draws at most, to begin with and at the least: the rest follow in the
// frames after, onto the same picture.
const firstBudget = 40000;
const leastBudget = 4000;

// The links in an order of their own, the same each time, so that the first of them drawn
// are spread over the whole graph rather than a corner of it.
function shuffled(pairs: Int32Array, into: Uint32Array): void {
  into.set(pairs);
  let seed = 0x9e3779b9;
  for (let i = pairs.length / 2 - 1; i > 0; i--) {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    const j = (seed >>> 0) % (i + 1);
    const a = into[i * 2]!;
    const b = into[i * 2 + 1]!;
    into[i * 2] = into[j * 2]!;
    into[i * 2 + 1] = into[j * 2 + 1]!;
    into[j * 2] = a;
    into[j * 2 + 1] = b;
  }
}

// Whether the GL underneath is drawn in software (no graphics processor).
let software = false;
// Whether the window has WebGL, once asked: asking makes a context, which takes long.
let hasWebgl: boolean | null = null;

function askWebgl(): boolean {
  try {
    const c = document.createElement('canvas');
    const gl = (c.getContext('webgl2') ?? c.getContext('webgl')) as WebGLRenderingContext | null;
    if (!gl) return false;
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    software = /llvmpipe|softpipe|swiftshader|software/i.test(
      String(info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER)),
    );
    gl.getExtension('WEBGL_lose_context')?.loseContext();
    return true;
  } catch {
    return false;
  }
}

export const graph3d: Graph3d = provide<Graph3d>('graph3d', {
  webgl() {
    hasWebgl ??= askWebgl();
    return hasWebgl;
  },
  mount(canvas, data, timed = (_what, run) => run()) {
    // Smoothing every edge costs several times the pixels: not where the processor draws, nor
    // for a graph too large to tell its links apart anyway.
    // The last drawing is kept: a window that paints on the processor reads the canvas again
    // whenever the page over it is repainted, and a picture is drawn over several frames.
    const renderer = new THREE.WebGLRenderer({
      canvas,
      antialias: !software && data.count < smoothNodes && data.pairs.length < smoothLinks,
      alpha: true,
      preserveDrawingBuffer: true,
    });
    renderer.autoClear = false;
    canvas.dataset.gl = software ? 'software' : 'hardware';
    renderer.setPixelRatio(window.devicePixelRatio || 1);
    const scene = new THREE.Scene();
    const camera = new THREE.PerspectiveCamera(55, 1, 1, 100000);
    const positions = new Float32Array(data.count * 3);
    const place3 = new THREE.BufferAttribute(positions, 3);
    place3.setUsage(THREE.DynamicDrawUsage);
    const nodes = new THREE.BufferGeometry();
    nodes.setAttribute('position', place3);
    const sizes = new THREE.BufferAttribute(data.size.slice(), 1);
    nodes.setAttribute('size', sizes);
    const colors = new THREE.BufferAttribute(data.color.slice(), 3);
    nodes.setAttribute('color', colors);
    const material = new THREE.RawShaderMaterial({
      vertexShader: vertex,
      fragmentShader: fragment,
      uniforms: { scale: { value: 1 } },
    });
    const points = new THREE.Points(nodes, material);
    // The links index the nodes' places; their buffer grows by halves, so that more links read
    // mostly fit the one the window already holds.
    const lines = new THREE.BufferGeometry();
    lines.setAttribute('position', place3);
    let ends: { array: Uint32Array; needsUpdate: boolean } | null = null;
    let linkCount = 0;
    const setLinks = (pairs: Int32Array): void => {
      linkCount = pairs.length / 2;
      if (!ends || ends.array.length < pairs.length) {
        ends = new THREE.BufferAttribute(new Uint32Array(Math.max(2, Math.ceil(pairs.length * 1.5))), 1);
        lines.setIndex(ends);
      }
      shuffled(pairs, ends!.array);
      ends!.needsUpdate = true;
    };
    setLinks(data.pairs);
    const linkMaterial = new THREE.RawShaderMaterial({
      vertexShader: linkVertex,
      fragmentShader: linkFragment,
      uniforms: { tint: { value: new THREE.Vector4(...linkTint) } },
      transparent: true,
    });
    const segments = new THREE.LineSegments(lines, linkMaterial);
    // The bounds change with every move: nothing is culled, so none need computing.
    points.frustumCulled = false;
    segments.frustumCulled = false;
    scene.add(segments, points);
    let radius = 600;
    let theta = 0.6;
    let phi = 1.2;
    let zoomed = false; // by the user: the camera stops following the graph's size
    let dragging: { x: number; y: number } | null = null;
    let idle = 0;
    let held = false; // a highlighted node keeps the view still, so it can be found and clicked
    let kept = false; // kept still by the screen
    const place = (): void => {
      camera.position.set(
        radius * Math.sin(phi) * Math.sin(theta),
        radius * Math.cos(phi),
        radius * Math.sin(phi) * Math.cos(theta),
      );
      camera.lookAt(0, 0, 0);
    };
    // Drawn only when something changed, as many links at a time as a frame has time for,
    // by what the drawings before cost: while the view turns or the layout moves it, each
    // drawing shows that many, spread over the graph; while it stands, the frames after draw
    // the rest onto the same picture. Where even a few links are too slow while it moves, the
    // resolution drops, down to a sixteenth of the pixels, and then the links are left out;
    // both come back once the view stands. Where no graphics processor draws, the view does
    // not turn by itself.
    const sharp = window.devicePixelRatio || 1;
    let ratio = sharp;
    let dirty = true; // the picture is to be drawn anew
    let linksOut = false;
    let drawn = 0; // links of the picture drawn so far
    let budget = firstBudget;
    let stillFor = 8;
    let last: { links: number; anew: boolean; at: number } | null = null; // the frame before's drawing
    const resize = (): void => {
      const w = canvas.clientWidth || 1;
      const h = canvas.clientHeight || 1;
      renderer.setPixelRatio(ratio);
      renderer.setSize(w, h, false);
      camera.aspect = w / h;
      camera.updateProjectionMatrix();
      dirty = true;
    };
    const observer = new ResizeObserver(resize);
    observer.observe(canvas);
    resize();
    // Before the first picture, a frame each: the shaders made; then, where software draws,
    // compiled for each kind of drawing on its first use, with a single node, a single link.
    let warming = 3;
    const warm = (): void => {
      if (warming === 3) timed('3d shaders made', () => renderer.compile(scene, camera));
      else {
        points.visible = warming === 2;
        segments.visible = warming === 1;
        nodes.setDrawRange(0, 1);
        lines.setDrawRange(0, 2);
        timed('3d shaders compiled', () => renderer.render(scene, camera));
        nodes.setDrawRange(0, Infinity);
      }
      warming--;
    };
    let drawnFirst = (): void => undefined;
    const ready = new Promise<void>((resolve) => (drawnFirst = resolve));
    let frame = 0;
    let renderMs = 0;
    let drawings = 0;
    let sinceUpdate = 10; // frames since the layout last moved the nodes
    const draw = (now: number): void => {
      frame = requestAnimationFrame(draw);
      const autoTurn = !software && !dragging && !held && !kept && ++idle > 120;
      if (autoTurn) {
        theta += 0.002;
        dirty = true;
      }
      // Moved by the layout too: while it runs, a large graph costs as much as a turning one.
      const turning = !!dragging || autoTurn || ++sinceUpdate < 10;
      stillFor = turning ? 0 : stillFor + 1;
      if (last) {
        const gap = now - last.at;
        if (gap > slowMs) {
          if (last.links > leastBudget) budget = Math.max(leastBudget, Math.floor((last.links * quickMs) / gap));
          else if (turning && last.anew && ratio > sharp / 4) {
            ratio = Math.max(sharp / 4, ratio * 0.7);
            resize();
          } else if (turning && last.anew) linksOut = true;
        } else if (gap < quickMs && last.links >= budget) budget = Math.ceil(budget * 1.5);
      }
      last = null;
      if (stillFor === 8 && (ratio !== sharp || linksOut)) {
        ratio = sharp;
        linksOut = false;
        resize();
      }
      if (warming > 0) {
        warm();
        return;
      }
      let from = 0;
      const anew = dirty;
      if (anew) {
        dirty = false;
        drawn = 0;
        renderer.clear();
        place();
      } else if (!turning && !linksOut && drawn < linkCount) from = drawn;
      else return;
      const links = linksOut ? 0 : Math.min(budget, linkCount - from);
      points.visible = anew;
      segments.visible = links > 0;
      lines.setDrawRange(from * 2, links * 2);
      drawn = from + links;
      const started = performance.now();
      timed('3d drawing', () => renderer.render(scene, camera));
      // For the tests: the picture holds every link.
      const whole = drawn === linkCount ? String(linkCount) : '';
      if (canvas.dataset.linksDrawn !== whole) canvas.dataset.linksDrawn = whole;
      last = { links, anew, at: now };
      drawnFirst();
      // What a drawing costs, for the benchmark: a running average, written now and then.
      renderMs = renderMs * 0.9 + (performance.now() - started) * 0.1;
      if (++drawings % 30 === 0) canvas.dataset.renderMs = renderMs.toFixed(1);
    };
    // The first drawing in a frame of its own: making the renderer took long enough.
    let gone = false;
    const start = (): void => {
      if (!gone) frame = requestAnimationFrame(draw);
    };
    start();
    const down = (e: PointerEvent): void => {
      dragging = { x: e.clientX, y: e.clientY };
      idle = 0;
      stillFor = 0;
    };
    const move = (e: PointerEvent): void => {
      if (!dragging) return;
      theta -= (e.clientX - dragging.x) * 0.005;
      phi = Math.min(Math.PI - 0.05, Math.max(0.05, phi - (e.clientY - dragging.y) * 0.005));
      dragging = { x: e.clientX, y: e.clientY };
      dirty = true;
    };
    const up = (): void => {
      dragging = null;
      idle = 0;
    };
    const wheel = (e: WheelEvent): void => {
      e.preventDefault();
      zoomed = true;
      radius = Math.min(50000, Math.max(50, radius * Math.exp(e.deltaY * 0.001)));
      dirty = true;
    };
    canvas.addEventListener('pointerdown', down);
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    canvas.addEventListener('wheel', wheel, { passive: false });

    const project = (i: number): { x: number; y: number } | null => {
      if (i < 0 || i >= data.count) return null;
      const v = new THREE.Vector3(positions[i * 3], positions[i * 3 + 1], positions[i * 3 + 2]).project(camera);
      if (v.z > 1) return null;
      return { x: ((v.x + 1) / 2) * canvas.clientWidth, y: ((1 - v.y) / 2) * canvas.clientHeight };
    };
    return {
      update(pos) {
        sinceUpdate = 0;
        positions.set(pos.subarray(0, positions.length));
        place3.needsUpdate = true;
        // The camera backs off to keep the whole graph in view.
        if (!zoomed) {
          let far = 0;
          for (let i = 0; i < positions.length; i += 3) {
            const d =
              positions[i]! * positions[i]! +
              positions[i + 1]! * positions[i + 1]! +
              positions[i + 2]! * positions[i + 2]!;
            if (d > far) far = d;
          }
          radius = Math.max(200, Math.sqrt(far) * 2.2);
        }
        dirty = true;
      },
      relink(pairs, size) {
        setLinks(pairs);
        sizes.array.set(size.subarray(0, sizes.array.length));
        sizes.needsUpdate = true;
        dirty = true;
      },
      still(still) {
        kept = still;
      },
      highlight(node) {
        held = node !== null;
        colors.array.set(data.color);
        if (node !== null && node >= 0 && node < data.count) colors.array.set([1, 0.62, 0.1], node * 3);
        colors.needsUpdate = true;
        dirty = true;
      },
      project,
      ready,
      destroy() {
        gone = true;
        drawnFirst();
        cancelAnimationFrame(frame);
        observer.disconnect();
        canvas.removeEventListener('pointerdown', down);
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
        canvas.removeEventListener('wheel', wheel);
        nodes.dispose();
        lines.dispose();
        material.dispose();
        linkMaterial.dispose();
        renderer.dispose();
      },
    };
  },
});
