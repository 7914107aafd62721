// The graph screen: the open vault's pages as nodes sized by their links, laid out by force
// in 3D (2D without WebGL), filtered by folder and tag; a click or the page list opens a page.
import { invoke } from '../client';
import { h, replace, uid } from '../dom';
import { icons } from '../icons';
import { loadGraph3d } from '../lazy';
import { registerScreen, screenLoading, showError } from '../shell';
import { currentVault } from '../state';
import { onOpenPage, openPage, type PageRequest } from '../navigation';
import type { Scene, SceneData } from '../graph3d';
import { mount2d } from './canvas2d';
import { linkPairs } from '../workers/layout';
import type { LayoutFrame } from '../workers/layout_stepper';
import { layoutRunner, pageRunner, type LayoutRunner } from './runner';
import { LABEL_HEIGHT, labelText, neighbourLists, placeLabels } from './labels';
import { buildGraph, filterGraph, nodeRadius, type Graph, type PageText } from './model';
import {
  firstFilter,
  initialState,
  step,
  type GraphAction,
  type GraphFilter,
  type GraphPart,
  type GraphState,
} from './state';
import { visibleName } from '../names';
import './graph.css';

// Reads in flight at once: the program answers them side by side.
const readLanes = 32;

interface KnownPage {
  hash: string;
  text: string;
}

// Kept between visits of the screen: the page last opened from another screen, highlighted
// when the graph shows it; the filter; and the pages read before, by vault, with the hash they
// had, so that a graph opened again reads only the pages that changed since.
const screen: { lastOpened: PageRequest | null; filter: GraphFilter; readBefore: Map<string, Map<string, KnownPage>> } =
  {
    lastOpened: null,
    filter: firstFilter,
    readBefore: new Map(),
  };
onOpenPage((request) => {
  screen.lastOpened = request;
});

// Reads every page of the vault, several at a time.
async function readPages(
  vault: string,
  progress: (done: number, of: number) => void,
): Promise<{ pages: PageText[]; files: string[] }> {
  const entries = await invoke('fs_tree', { vault });
  const pages = entries.filter((e) => !e.isDir && /\.md$/i.test(e.path));
  const before = screen.readBefore.get(vault) ?? new Map<string, KnownPage>();
  const kept = new Map<string, KnownPage>();
  const out: PageText[] = new Array(pages.length);
  const toRead: number[] = [];
  pages.forEach((e, i) => {
    const known = before.get(e.path);
    if (known && e.hash && known.hash === e.hash) {
      out[i] = { path: e.path, text: known.text };
      kept.set(e.path, known);
    } else toRead.push(i);
  });
  let next = 0;
  let done = pages.length - toRead.length;
  const lane = async (): Promise<void> => {
    while (next < toRead.length) {
      const i = toRead[next++]!;
      const { path, hash } = pages[i]!;
      let text = '';
      try {
        text = (await invoke('fs_read', { vault, path })).text ?? '';
        if (hash) kept.set(path, { hash, text });
      } catch {
        // A page that cannot be read stands in the graph without links.
      }
      out[i] = { path, text };
      done++;
      if (done % 100 === 0 || done === pages.length) progress(done, pages.length);
    }
  };
  await Promise.all(Array.from({ length: readLanes }, lane));
  screen.readBefore.set(vault, kept);
  return { pages: out, files: entries.filter((e) => !e.isDir).map((e) => e.path) };
}

function mount(el: HTMLElement): () => void {
  let s: GraphState = initialState(screen.filter);
  let shown: Graph = s.full;
  let scene: Scene | null = null;
  let frame = 0;
  let alive = true;
  let highlighted: number | null = null;
  let sizes: Float32Array = new Float32Array(0);
  let runner: LayoutRunner | null = null;
  let builds = 0;
  // The node under a point of the canvas (CSS pixels), whichever way it is drawn.
  const pick = (x: number, y: number): number | null => {
    let best: number | null = null;
    let bestD = Infinity;
    for (let i = 0; i < sizes.length; i++) {
      const p = scene?.project(i);
      if (!p) continue;
      const d = Math.hypot(p.x - x, p.y - y);
      if (d < Math.max(8, sizes[i]! / 2 + 3) && d < bestD) {
        best = i;
        bestD = d;
      }
    }
    return best;
  };
  const vault = currentVault.get();

  let canvas = h('canvas', {
    class: 'graph-canvas',
    tabindex: '0',
    'aria-label': 'Graph of the pages and their links',
  });
  const status = h('p', { class: 'muted graph-status', 'aria-live': 'polite' });
  const toolbar = h('div', { class: 'graph-toolbar' });
  const search = h('input', {
    class: 'input graph-search',
    type: 'search',
    placeholder: 'Find a page',
    'aria-label': 'Find a page',
  });
  const list = h('ul', { class: 'graph-list', 'aria-label': 'Pages' });
  const labels = h('div', { class: 'graph-labels', 'aria-hidden': 'true' });
  el.append(
    h(
      'div',
      { class: 'graph-screen' },
      h('div', { class: 'graph-main' }, toolbar, h('div', { class: 'graph-stage' }, canvas, labels), status),
      h('aside', { class: 'graph-side' }, search, list),
    ),
  );

  // The names beside the dots, placed again every frame from where the view draws them.
  let hovered: number | null = null;
  let neighbours: number[][] = [];
  let bySize: number[] = [];
  let widths = new Float32Array(0);
  let texts: string[] = [];
  const pool: HTMLElement[] = [];
  const measure = document.createElement('canvas').getContext('2d');
  const labelFont =
    '500 12px ' + (getComputedStyle(document.documentElement).getPropertyValue('--font-body').trim() || 'sans-serif');
  const prepareLabels = (): void => {
    const count = shown.nodes.length;
    neighbours = neighbourLists(count, shown.links, (n) => shown.nodes[n]!.degree);
    // The larger nodes are asked first; beyond a few hundred none would find room anyway.
    bySize = shown.nodes
      .map((_, i) => i)
      .sort((a, b) => shown.nodes[b]!.degree - shown.nodes[a]!.degree || a - b)
      .slice(0, 200);
    widths = new Float32Array(count);
    texts = shown.nodes.map((n) => labelText(visibleName(n.title)));
  };
  const widthOf = (i: number): number => {
    if (!widths[i]) {
      if (measure) measure.font = labelFont;
      widths[i] = (measure ? measure.measureText(texts[i] ?? '').width : (texts[i]?.length ?? 0) * 7) + 12;
    }
    return widths[i]!;
  };
  let labelFrame = 0;
  const paintLabels = (): void => {
    labelFrame = requestAnimationFrame(paintLabels);
    if (!scene || !alive) return;
    const focus = hovered ?? highlighted;
    const placed = placeLabels({
      width: canvas.clientWidth,
      height: canvas.clientHeight,
      focus,
      neighbours: focus === null ? [] : (neighbours[focus] ?? []),
      large: bySize,
      at: (i) => scene?.project(i) ?? null,
      radius: (i) => (sizes[i] ?? 0) / 2,
      textWidth: widthOf,
    });
    for (let k = 0; k < placed.length; k++) {
      const p = placed[k]!;
      let span = pool[k];
      if (!span) {
        span = h('span', { class: 'graph-label' });
        pool.push(span);
        labels.append(span);
      }
      const text = texts[p.node] ?? '';
      if (span.textContent !== text) span.textContent = text;
      if (span.dataset.kind !== p.kind) span.dataset.kind = p.kind;
      const node = String(p.node);
      if (span.dataset.node !== node) span.dataset.node = node;
      const at = `translate(${Math.round(p.x)}px, ${Math.round(p.y - LABEL_HEIGHT / 2)}px)`;
      if (span.style.transform !== at) span.style.transform = at;
      if (span.hidden) span.hidden = false;
    }
    for (let k = placed.length; k < pool.length; k++) if (!pool[k]!.hidden) pool[k]!.hidden = true;
  };
  labelFrame = requestAnimationFrame(paintLabels);

  const select = (label: string, options: string[], value: string, set: (v: string) => void): HTMLElement => {
    const id = uid('graph-filter');
    const s = h(
      'select',
      { id, class: 'input graph-select', onChange: (e: Event) => set((e.target as HTMLSelectElement).value) },
      h('option', { value: '' }, `Every ${label.toLowerCase()}`),
      options.map((o) => h('option', { value: o }, o)),
    );
    s.value = value;
    return h('label', { class: 'graph-filter', for: id }, h('span', { class: 'graph-filter-label' }, label), s);
  };

  const paintToolbar = (): void => {
    const folders = [...new Set(s.full.nodes.map((n) => n.folder).filter(Boolean))].sort();
    const tags = [...new Set(s.full.nodes.flatMap((n) => n.tags))].sort((a, b) => a.localeCompare(b));
    replace(
      toolbar,
      select('Folder', folders, s.filter.folder, (folder) => dispatch({ type: 'folder', folder })),
      select('Tag', tags, s.filter.tag, (tag) => dispatch({ type: 'tag', tag })),
      h(
        'label',
        { class: 'row graph-flat' },
        h('input', {
          type: 'checkbox',
          checked: s.filter.flat,
          onChange: (e: Event) => dispatch({ type: 'flat', flat: (e.target as HTMLInputElement).checked }),
        }),
        'Flat (2D)',
      ),
    );
  };

  const paintList = (): number[] => {
    const q = search.value.trim().toLowerCase();
    const items = shown.nodes
      .map((n, i) => ({ n, i }))
      .filter(({ n }) => !q || n.id.toLowerCase().includes(q))
      .sort((a, b) => b.n.degree - a.n.degree || a.n.title.localeCompare(b.n.title))
      .slice(0, 200);
    replace(
      list,
      items.map(({ n, i }) =>
        h(
          'li',
          null,
          h(
            'button',
            {
              type: 'button',
              class: 'graph-page',
              'aria-current': i === highlighted ? 'true' : undefined,
              dataset: { path: n.id },
              title: visibleName(n.id),
              onMouseenter: () => highlight(i),
              onFocus: () => highlight(i),
              onClick: () => open(i),
            },
            h('span', { class: 'grow' }, visibleName(n.title)),
            h('span', { class: 'muted' }, String(n.degree)),
          ),
        ),
      ),
    );
    return items.map(({ i }) => i);
  };

  // What "Find a page" finds is shown in the graph too: its best match highlighted, where
  // Enter opens it.
  const find = (): void => {
    const found = paintList();
    if (search.value.trim()) highlight(found[0] ?? null);
  };

  const highlight = (i: number | null): void => {
    highlighted = i;
    scene?.highlight(i);
    for (const b of list.querySelectorAll<HTMLElement>('.graph-page'))
      b.setAttribute('aria-current', b.dataset.path === (i === null ? '' : shown.nodes[i]?.id) ? 'true' : 'false');
    placeFocus();
  };

  // Where the highlighted node stands, for the keyboard's Enter and for the window tests.
  const placeFocus = (): void => {
    const p = highlighted === null ? null : scene?.project(highlighted);
    if (p) {
      canvas.dataset.focusX = String(Math.round(p.x));
      canvas.dataset.focusY = String(Math.round(p.y));
    } else {
      delete canvas.dataset.focusX;
      delete canvas.dataset.focusY;
    }
  };

  const open = (i: number): void => {
    const n = shown.nodes[i];
    if (n && vault) openPage({ vault, path: n.id });
  };

  const rebuild = async (): Promise<void> => {
    const build = ++builds;
    cancelAnimationFrame(frame);
    scene?.destroy();
    scene = null;
    shown = filterGraph(s.full, s.filter.folder, s.filter.tag);
    const count = shown.nodes.length;
    const data: SceneData = {
      count,
      links: shown.links,
      size: Float32Array.from(shown.nodes, (n) => nodeRadius(n.degree) * 2),
      color: new Float32Array(count * 3).map((_, k) => [0.36, 0.45, 0.86][k % 3]!),
    };
    sizes = data.size;
    hovered = null;
    prepareLabels();
    // A fresh canvas: a canvas that gave out a 2D context cannot give a WebGL one.
    const fresh = canvas.cloneNode() as HTMLCanvasElement;
    canvas.replaceWith(fresh);
    swapCanvas(fresh);
    let dims: 2 | 3 = 2;
    if (!s.filter.flat) {
      try {
        const g3 = await loadGraph3d();
        if (!alive || build !== builds) return;
        if (g3.webgl()) {
          scene = g3.mount(canvas, data);
          dims = 3;
        }
      } catch (error) {
        showError(error, 'Loading the 3D view');
      }
    }
    if (!scene) scene = mount2d(canvas, data);
    canvas.dataset.mode = dims === 3 ? '3d' : '2d';
    canvas.dataset.nodes = String(count);
    canvas.dataset.links = String(shown.links.length);
    const pairs = linkPairs(shown.links);
    delete canvas.dataset.settled;
    delete canvas.dataset.drawn;
    const showFrame = (f: LayoutFrame): void => {
      scene?.update(f.pos);
      placeFocus();
      // For the tests and the benchmark: every node and link has a place on screen.
      canvas.dataset.drawn = String(count);
    };
    runner ??= layoutRunner();
    let first: LayoutFrame;
    try {
      first = await runner.start(count, pairs, dims);
    } catch {
      // A worker that would not start or broke: the page lays the graph out itself.
      runner.stop();
      runner = pageRunner();
      first = await runner.start(count, pairs, dims);
    }
    if (!alive || build !== builds) return;
    showFrame(first);
    const follow = (): void => {
      frame = requestAnimationFrame(() => {
        const asked = runner;
        void asked?.positions().then(
          (f) => {
            if (!alive || build !== builds || asked !== runner) return;
            showFrame(f);
            if (f.settled) canvas.dataset.settled = 'true';
            else follow();
          },
          () => undefined,
        );
      });
    };
    if (first.settled) canvas.dataset.settled = 'true';
    else follow();
    status.textContent = `${count} ${count === 1 ? 'page' : 'pages'}, ${shown.links.length} ${shown.links.length === 1 ? 'link' : 'links'}${dims === 2 && !s.filter.flat ? ' · drawn flat: this window has no WebGL' : ''}`;
    const last = screen.lastOpened;
    const opened = last && last.vault === vault ? shown.nodes.findIndex((n) => n.id === last.path) : -1;
    highlight(opened >= 0 ? opened : null);
    paintList();
  };

  // The graph drawn last, which the first load waits for.
  let built: Promise<void> = Promise.resolve();
  const painters: Record<GraphPart, () => void> = {
    toolbar: () => paintToolbar(),
    graph: () => {
      built = rebuild();
    },
  };

  // Every change goes through here: the record, then one paint of what it names.
  const dispatch = (action: GraphAction): void => {
    const next = step(s, action);
    s = next.state;
    screen.filter = s.filter;
    for (const part of next.paint) painters[part]();
  };

  let canvasHandlers: (() => void) | null = null;
  const swapCanvas = (c: HTMLCanvasElement): void => {
    canvasHandlers?.();
    canvas = c;
    let downAt: { x: number; y: number } | null = null;
    const local = (e: MouseEvent): { x: number; y: number } => {
      const r = c.getBoundingClientRect();
      return { x: e.clientX - r.left, y: e.clientY - r.top };
    };
    const down = (e: PointerEvent): void => {
      downAt = { x: e.clientX, y: e.clientY };
    };
    const click = (e: MouseEvent): void => {
      // A drag turns or pans the view; only a click opens.
      if (downAt && Math.hypot(e.clientX - downAt.x, e.clientY - downAt.y) > 4) return;
      const p = local(e);
      const hit = pick(p.x, p.y);
      if (hit !== null) open(hit);
    };
    const hover = (e: MouseEvent): void => {
      const p = local(e);
      hovered = pick(p.x, p.y);
      c.title = hovered === null ? '' : visibleName(shown.nodes[hovered]!.id);
    };
    const leave = (): void => {
      hovered = null;
    };
    const key = (e: KeyboardEvent): void => {
      if (e.key === 'Enter' && highlighted !== null) open(highlighted);
    };
    c.addEventListener('pointerdown', down);
    c.addEventListener('click', click);
    c.addEventListener('mousemove', hover);
    c.addEventListener('mouseleave', leave);
    c.addEventListener('keydown', key);
    canvasHandlers = () => {
      c.removeEventListener('pointerdown', down);
      c.removeEventListener('click', click);
      c.removeEventListener('mousemove', hover);
      c.removeEventListener('mouseleave', leave);
      c.removeEventListener('keydown', key);
    };
  };
  swapCanvas(canvas);

  search.addEventListener('input', find);
  search.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && highlighted !== null) open(highlighted);
  });

  const load = async (): Promise<void> => {
    if (!vault) {
      status.textContent = 'No vault is open.';
      return;
    }
    status.textContent = 'Reading the pages…';
    try {
      const { pages, files } = await readPages(vault, (done, of) => {
        if (alive) status.textContent = `Reading the pages… ${done} of ${of}`;
      });
      if (!alive) return;
      dispatch({ type: 'read', graph: buildGraph(pages, files) });
      await built;
    } catch (error) {
      if (alive) showError(error, 'Reading the pages for the graph');
    }
  };

  screenLoading(load());
  return () => {
    alive = false;
    cancelAnimationFrame(frame);
    cancelAnimationFrame(labelFrame);
    runner?.stop();
    canvasHandlers?.();
    scene?.destroy();
  };
}

registerScreen({ id: 'graph', title: 'Graph', icon: icons.graph, keys: 'Mod-2', order: 20, mount });
