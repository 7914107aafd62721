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
  destroy(): void;
}

export interface Graph3d {
  webgl(): boolean;
  // `timed`: runs the drawing, timing it for the benchmark.
  mount(canvas: HTMLCanvasElement, data: SceneData, timed?: (what: string, run: () => void) => void): Scene;
}

const vertex = `
attribute float size;
attribute vec3 color;
varying vec3 vColor;
uniform float scale;
void main() {
  vColor = color;
  vec4 mv = modelViewMatrix * vec4(position, 1.0);
  gl_PointSize = size * scale * (300.0 / -mv.z);
  gl_Position = projectionMatrix * mv;
}`;
const fragment = `
varying vec3 vColor;
void main() {
  vec2 c = gl_PointCoord - vec2(0.5);
  if (dot(c, c) > 0.25) discard;
  gl_FragColor = vec4(vColor, 1.0);
}`;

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
    // for a graph whose links are too many to tell apart anyway.
    // The graph is drawn only when it changes. A window that paints on the processor reads the
    // canvas again whenever the page over it is repainted, which finds a cleared buffer unless
    // the last drawing is kept.
    const renderer = new THREE.WebGLRenderer({
      canvas,
      antialias: !software && data.pairs.length < 40000,
      alpha: true,
      preserveDrawingBuffer: true,
    });
    canvas.dataset.gl = software ? 'software' : 'hardware';
    renderer.setPixelRatio(window.devicePixelRatio || 1);
    const scene = new THREE.Scene();
    const camera = new THREE.PerspectiveCamera(55, 1, 1, 100000);
    const positions = new Float32Array(data.count * 3);
    const place3 = new THREE.BufferAttribute(positions, 3);
    place3.setUsage(THREE.DynamicDrawUsage);
    const nodes = new THREE.BufferGeometry();
    nodes.setAttribute('position', place3);
    nodes.setAttribute('size', new THREE.BufferAttribute(data.size, 1));
    const colors = new THREE.BufferAttribute(data.color.slice(), 3);
    nodes.setAttribute('color', colors);
    const material = new THREE.ShaderMaterial({
      vertexShader: vertex,
      fragmentShader: fragment,
      uniforms: { scale: { value: 1 } },
    });
    const points = new THREE.Points(nodes, material);
    const ends = new Uint32Array(data.pairs);
    const lines = new THREE.BufferGeometry();
    lines.setAttribute('position', place3);
    lines.setIndex(new THREE.BufferAttribute(ends, 1));
    const linkMaterial = new THREE.LineBasicMaterial({ color: 0x8890a0, transparent: true, opacity: 0.35 });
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
    // Drawn only when something changed. While the view turns or the layout moves it, its
    // cost follows the frame rate: while frames come slower than thirty a second the
    // resolution drops, down to a sixteenth of the pixels, and then the links are left out
    // until the view stands; it comes back whole and sharp once the view stands. Where no
    // graphics processor draws, the view does not turn by itself.
    const sharp = window.devicePixelRatio || 1;
    let ratio = sharp;
    let dirty = true;
    let stillFor = 8;
    let lastFrame = 0;
    let frameGap = 1000 / 60; // a running average of the time between frames, in ms
    let settleFor = 0; // frames to wait after a change of resolution before judging again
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
      if (turning && lastFrame) {
        frameGap = frameGap * 0.8 + (now - lastFrame) * 0.2;
        if (settleFor > 0) settleFor--;
        // Far too slow for a step at a time: the links, which cost the most, go first.
        else if (frameGap > 1000 / 12 && segments.visible) {
          segments.visible = false;
          settleFor = 10;
        } else if (frameGap > 1000 / 30 && ratio > sharp / 4) {
          ratio = Math.max(sharp / 4, ratio * 0.7);
          settleFor = 10;
          resize();
        } else if (frameGap > 1000 / 30 && segments.visible) {
          segments.visible = false;
          settleFor = 10;
        }
      } else if (stillFor === 8 && (ratio !== sharp || !segments.visible)) {
        ratio = sharp;
        segments.visible = true;
        resize();
      }
      lastFrame = turning ? now : 0;
      if (!dirty) return;
      dirty = false;
      place();
      // The first drawing leaves the links to the next frame: each kind of line has its shader
      // made on its first drawing, which takes long where software draws.
      const first = drawings === 0 && segments.visible;
      if (first) {
        segments.visible = false;
        dirty = true;
      }
      const started = performance.now();
      timed('3d drawing', () => renderer.render(scene, camera));
      if (first) segments.visible = true;
      // What a drawing costs, for the benchmark: a running average, written now and then.
      renderMs = renderMs * 0.9 + (performance.now() - started) * 0.1;
      if (++drawings % 30 === 0) canvas.dataset.renderMs = renderMs.toFixed(1);
    };
    // The first drawing in a frame of its own: making the renderer took long enough. Where the
    // window makes shaders aside, they are made before it.
    let gone = false;
    const start = (): void => {
      if (!gone) frame = requestAnimationFrame(draw);
    };
    if (renderer.extensions.has('KHR_parallel_shader_compile'))
      void renderer.compileAsync(scene, camera).then(start, start);
    else start();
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
        lines.setIndex(new THREE.BufferAttribute(new Uint32Array(pairs), 1));
        nodes.setAttribute('size', new THREE.BufferAttribute(size, 1));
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
      destroy() {
        gone = true;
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
