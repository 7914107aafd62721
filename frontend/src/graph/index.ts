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
import { WorkerClient, workerUrls } from '../workers';
import { graphReader, type GraphView } from '../workers/graph_reader';
import type { LayoutFrame } from '../workers/layout_stepper';
import { layoutRunner, pageRunner, type LayoutRunner } from './runner';
import { LABEL_HEIGHT, labelText, neighbours, placeLabels } from './labels';
import { nodeRadius, titleOf } from './model';
import { note, timed } from './profile';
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
import { listTree } from '../tree_listing';
import './graph.css';

// Reads in flight at once: the program answers them side by side, and the page handles no
// more answers at a time than this.
const readLanes = 32;
// Texts handed to the reader in one message, and messages it may have waiting at most.
const batchSize = 64;
const batchesWaiting = 4;
// While pages are still being read, the links read so far are drawn this soon, then less and
// less often (up to every `mostRedrawMs`).
const firstRedrawMs = 1000;
const mostRedrawMs = 4000;
// The page's time for handling read answers in each frame, in ms.
const readMsPerFrame = 12;
// How long the reading waits at most for the first picture.
const firstPictureMs = 3000;
// How often the layout's places are shown meanwhile.
const readingFrameMs = 100;

interface Reader {
  request<T>(kind: string, args?: unknown, transfer?: Transferable[]): Promise<T>;
}

// Kept between visits of the screen: the page last opened from another screen, highlighted
// when the graph shows it; the filter; and the reader, in the backlinks worker, which keeps
// what it read of each vault's pages (their links and tags, not their texts) with the hash
// they had, so that a graph opened again reads only the pages that changed since.
const screen: { lastOpened: PageRequest | null; filter: GraphFilter; reader: Reader | null } = {
  lastOpened: null,
  filter: firstFilter,
  reader: null,
};
onOpenPage((request) => {
  screen.lastOpened = request;
});

// The reader on the page itself where no worker can be had.
function pageReader(): Reader {
  const handlers: Record<string, (args: any) => unknown> = graphReader();
  return { request: async <T>(kind: string, args?: unknown) => handlers[kind]!(args) as T };
}

function reader(): Reader {
  if (!screen.reader) {
    try {
      screen.reader = new WorkerClient(workerUrls.backlinks);
    } catch {
      screen.reader = pageReader();
    }
  }
  return screen.reader;
}

// The vault's files: only the paths and hashes are kept of each answer, as it comes. Entries
// kept until the end would live long enough to cost the page a collection of all it holds.
interface Listing {
  pages: string[]; // the Markdown pages, in the tree's order
  hashes: string[]; // each page's
  files: string[]; // every file, pages included
}
async function readTree(vault: string): Promise<Listing> {
  const parts = await listTree(invoke, vault, (entries) =>
    timed('tree answer', () => {
      const out: Listing = { pages: [], hashes: [], files: [] };
      for (const e of entries) {
        if (e.isDir) continue;
        out.files.push(e.path);
        if (/\.md$/i.test(e.path)) {
          out.pages.push(e.path);
          out.hashes.push(e.hash ?? '');
        }
      }
      return out;
    }),
  );
  return timed('tree joined', () => ({
    pages: parts.flatMap((p) => p.pages),
    hashes: parts.flatMap((p) => p.hashes),
    files: parts.flatMap((p) => p.files),
  }));
}

const nextFrame = (): Promise<void> => new Promise((resolve) => requestAnimationFrame(() => resolve()));

// Where software draws, making the view's shaders takes the page long: the reading, whose
// answers would be handled beside it, waits for the first picture, a while at most.
const firstPicture = (scene: Scene | null): Promise<unknown> =>
  Promise.race([scene?.ready, new Promise((resolve) => setTimeout(resolve, firstPictureMs))]);

function mount(el: HTMLElement): () => void {
  let s: GraphState = initialState(screen.filter);
  let scene: Scene | null = null;
  let frame = 0;
  let alive = true;
  let highlighted: number | null = null;
  let runner: LayoutRunner | null = null;
  let builds = 0;
  const vault = currentVault.get();
  let from: Reader = reader();

  // The vault's pages, and what the graph shows of them: its nodes (by page), their degrees
  // and sizes, its links.
  let paths: string[] = [];
  let pageIndex: Map<string, number> | null = null;
  let view: GraphView | null = null;
  let nodes: Int32Array = new Int32Array(0);
  let degree: Int32Array = new Int32Array(0);
  let sizes: Float32Array = new Float32Array(0);
  let neighboursOf: ((node: number, degree: (n: number) => number) => number[]) | null = null;
  const pathOf = (i: number): string => paths[nodes[i]!] ?? '';
  // The node of a page, if shown: nodes are in the order of the pages.
  const nodeOfPath = (path: string): number => {
    pageIndex ??= new Map(paths.map((p, i) => [p, i]));
    const page = pageIndex.get(path);
    if (page === undefined) return -1;
    let lo = 0;
    let hi = nodes.length - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (nodes[mid]! === page) return mid;
      if (nodes[mid]! < page) lo = mid + 1;
      else hi = mid - 1;
    }
    return -1;
  };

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

  // The names beside the dots, placed again every frame from where the view draws them. Only
  // the focus's neighbours and the largest nodes are asked about, so names are made as needed.
  let hovered: number | null = null;
  let largest: number[] = [];
  let widths = new Float32Array(0);
  let texts: (string | undefined)[] = [];
  let near: { node: number | null; list: number[] } = { node: null, list: [] };
  const pool: HTMLElement[] = [];
  const measure = document.createElement('canvas').getContext('2d');
  const labelFont =
    '500 12px ' + (getComputedStyle(document.documentElement).getPropertyValue('--font-body').trim() || 'sans-serif');
  const textOf = (i: number): string => (texts[i] ??= labelText(visibleName(titleOf(pathOf(i)))));
  const widthOf = (i: number): number => {
    if (!widths[i]) {
      if (measure) measure.font = labelFont;
      widths[i] = (measure ? measure.measureText(textOf(i)).width : textOf(i).length * 7) + 12;
    }
    return widths[i]!;
  };
  const nearOf = (focus: number | null): number[] => {
    if (focus === null) return [];
    if (near.node !== focus) {
      neighboursOf ??= neighbours(nodes.length, view?.pairs ?? new Int32Array(0));
      near = { node: focus, list: neighboursOf(focus, (n) => degree[n] ?? 0) };
    }
    return near.list;
  };
  let labelFrame = 0;
  const paintLabels = (): void => {
    labelFrame = requestAnimationFrame(paintLabels);
    if (!scene || !alive) return;
    timed('labels', () => {
      const focus = hovered ?? highlighted;
      const placed = placeLabels({
        width: canvas.clientWidth,
        height: canvas.clientHeight,
        focus,
        neighbours: nearOf(focus),
        large: largest,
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
        const text = textOf(p.node);
        if (span.textContent !== text) span.textContent = text;
        if (span.dataset.kind !== p.kind) span.dataset.kind = p.kind;
        const node = String(p.node);
        if (span.dataset.node !== node) span.dataset.node = node;
        const at = `translate(${Math.round(p.x)}px, ${Math.round(p.y - LABEL_HEIGHT / 2)}px)`;
        if (span.style.transform !== at) span.style.transform = at;
        if (span.hidden) span.hidden = false;
      }
      for (let k = placed.length; k < pool.length; k++) if (!pool[k]!.hidden) pool[k]!.hidden = true;
    });
  };
  labelFrame = requestAnimationFrame(paintLabels);

  // The filters' lists grow as the pages are read. Each control is made once and only its
  // options and state change: a control made again between a press and its release loses the
  // click.
  const filter = (label: string, set: (v: string) => void) => {
    const id = uid('graph-filter');
    const box = h('select', {
      id,
      class: 'input graph-select',
      onChange: (e: Event) => set((e.target as HTMLSelectElement).value),
    }) as HTMLSelectElement;
    let shown: string[] | null = null;
    return {
      el: h('label', { class: 'graph-filter', for: id }, h('span', { class: 'graph-filter-label' }, label), box),
      paint(options: string[], value: string): void {
        if (!shown || shown.length !== options.length || shown.some((o, i) => o !== options[i])) {
          box.replaceChildren(
            h('option', { value: '' }, `Every ${label.toLowerCase()}`),
            ...options.map((o) => h('option', { value: o }, o)),
          );
          shown = options;
        }
        if (box.value !== value) box.value = value;
      },
    };
  };
  const folderFilter = filter('Folder', (folder) => dispatch({ type: 'folder', folder }));
  const tagFilter = filter('Tag', (tag) => dispatch({ type: 'tag', tag }));
  const flatBox = h('input', {
    type: 'checkbox',
    onChange: (e: Event) => dispatch({ type: 'flat', flat: (e.target as HTMLInputElement).checked }),
  }) as HTMLInputElement;
  toolbar.append(folderFilter.el, tagFilter.el, h('label', { class: 'row graph-flat' }, flatBox, 'Flat (2D)'));
  const paintToolbar = (): void =>
    timed('toolbar', () => {
      folderFilter.paint(s.folders, s.filter.folder);
      tagFilter.paint(s.tags, s.filter.tag);
      flatBox.checked = s.filter.flat;
    });

  // The page list: the reader finds the shown pages for "Find a page", the most linked first.
  let finds = 0;
  const paintList = async (): Promise<number[]> => {
    const mine = ++finds;
    const found = Array.from(await from.request<Int32Array>('graph_find', { query: search.value }));
    if (!alive || mine !== finds) return found;
    timed('list', () =>
      replace(
        list,
        found.map((i) =>
          h(
            'li',
            null,
            h(
              'button',
              {
                type: 'button',
                class: 'graph-page',
                'aria-current': i === highlighted ? 'true' : undefined,
                dataset: { path: pathOf(i) },
                title: visibleName(pathOf(i)),
                onMouseenter: () => highlight(i),
                onFocus: () => highlight(i),
                onClick: () => open(i),
              },
              h('span', { class: 'grow' }, visibleName(titleOf(pathOf(i)))),
              h('span', { class: 'muted' }, String(degree[i] ?? 0)),
            ),
          ),
        ),
      ),
    );
    return found;
  };

  // What "Find a page" finds is shown in the graph too: its best match highlighted, where
  // Enter opens it.
  const find = async (): Promise<void> => {
    const found = await paintList();
    if (alive && search.value.trim()) highlight(found[0] ?? null);
  };

  const highlight = (i: number | null): void => {
    highlighted = i;
    scene?.highlight(i);
    const path = i === null ? '' : pathOf(i);
    for (const b of list.querySelectorAll<HTMLElement>('.graph-page'))
      b.setAttribute('aria-current', b.dataset.path === path ? 'true' : 'false');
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
    const path = pathOf(i);
    if (path && vault) openPage({ vault, path });
  };

  const paintStatus = (read = view?.read ?? 0): void => {
    if (!view) return;
    const count = nodes.length;
    const links = view.pairs.length / 2;
    const flat = canvas.dataset.mode === '2d' && !s.filter.flat ? ' · drawn flat: this window has no WebGL' : '';
    status.textContent =
      `${count} ${count === 1 ? 'page' : 'pages'}, ${links} ${links === 1 ? 'link' : 'links'}` +
      (view.complete ? '' : ` · reading the pages… ${read} of ${view.total}`) +
      flat;
  };

  // The view's numbers, for the drawing, the labels and the list.
  const take = (v: GraphView): void => {
    view = v;
    nodes = v.nodes;
    degree = v.degree;
    sizes = new Float32Array(nodes.length);
    for (let i = 0; i < sizes.length; i++) sizes[i] = nodeRadius(degree[i]!) * 2;
    largest = Array.from(v.largest);
    neighboursOf = null;
    near = { node: null, list: [] };
  };

  const marks = (v: GraphView): void => {
    scene?.still(!v.complete);
    canvas.dataset.nodes = String(v.nodes.length);
    canvas.dataset.links = String(v.pairs.length / 2);
    // For the tests and the benchmark: every link of every page is drawn.
    if (v.complete) canvas.dataset.complete = 'true';
    else delete canvas.dataset.complete;
  };

  // The same nodes with more links: drawn and laid out on from where they stand.
  const relink = (v: GraphView): void =>
    timed('relink', () => {
      take(v);
      scene?.relink(v.pairs, sizes);
      runner?.relink(v.pairs.slice());
      marks(v);
      paintStatus();
      void paintList();
    });

  // A graph of other nodes (another filter, or the first): drawn and laid out anew.
  const draw = async (v: GraphView): Promise<void> => {
    const build = ++builds;
    cancelAnimationFrame(frame);
    scene?.destroy();
    scene = null;
    take(v);
    const count = nodes.length;
    texts = [];
    widths = new Float32Array(count);
    const color = new Float32Array(count * 3);
    for (let k = 0; k < color.length; k += 3) color.set([0.36, 0.45, 0.86], k);
    const data: SceneData = { count, pairs: v.pairs, size: sizes, color };
    hovered = null;
    // A fresh canvas: a canvas that gave out a 2D context cannot give a WebGL one.
    const fresh = canvas.cloneNode() as HTMLCanvasElement;
    canvas.replaceWith(fresh);
    swapCanvas(fresh);
    let dims: 2 | 3 = 2;
    if (!s.filter.flat) {
      try {
        const loading = performance.now();
        const g3 = await loadGraph3d();
        note('3d part loaded', performance.now() - loading);
        if (!alive || build !== builds) return;
        const gl = timed('webgl asked', () => g3.webgl());
        // Each of these takes long where software draws: a frame between them.
        await nextFrame();
        if (!alive || build !== builds) return;
        if (gl) {
          scene = timed('3d mounted', () => g3.mount(canvas, data, timed));
          dims = 3;
        }
      } catch (error) {
        showError(error, 'Loading the 3D view');
      }
    }
    if (!scene) scene = mount2d(canvas, data);
    canvas.dataset.mode = dims === 3 ? '3d' : '2d';
    delete canvas.dataset.settled;
    delete canvas.dataset.drawn;
    marks(v);
    // The drawing keeps a copy of the places: each frame's array goes back to be filled again.
    let spare: Float32Array | undefined;
    const showFrame = (f: LayoutFrame): void =>
      timed('positions', () => {
        scene?.update(f.pos);
        spare = f.pos;
        placeFocus();
        // For the tests and the benchmark: every node has a place on screen.
        canvas.dataset.drawn = String(count);
      });
    runner ??= layoutRunner();
    let first: LayoutFrame;
    try {
      first = await runner.start(count, v.pairs.slice(), dims);
    } catch {
      // A worker that would not start or broke: the page lays the graph out itself.
      runner.stop();
      runner = pageRunner();
      first = await runner.start(count, v.pairs.slice(), dims);
    }
    if (!alive || build !== builds) return;
    showFrame(first);
    // While pages are still being read, the layout is shown a few times a second only: the
    // page's time goes to handing the texts on.
    let askedAt = 0;
    const follow = (): void => {
      frame = requestAnimationFrame(() => {
        const wait = view?.complete ? 0 : askedAt + readingFrameMs - performance.now();
        if (wait > 0) {
          follow();
          return;
        }
        askedAt = performance.now();
        const asked = runner;
        const into = spare;
        spare = undefined;
        void asked?.positions(into).then(
          (f) => {
            if (!alive || build !== builds || asked !== runner) return;
            showFrame(f);
            if (f.settled && view?.complete) canvas.dataset.settled = 'true';
            else follow();
          },
          () => undefined,
        );
      });
    };
    if (first.settled && view?.complete) canvas.dataset.settled = 'true';
    else follow();
    paintStatus();
    // What "Find a page" holds stays found as the graph is drawn again while it is read.
    if (search.value.trim()) {
      void find();
      return;
    }
    const last = screen.lastOpened;
    highlight(last && last.vault === vault ? nodeOfPath(last.path) : -1);
    if (highlighted === -1) highlight(null);
    void paintList();
  };

  // Views are drawn one after the other, each when the one before is on screen.
  let drawing: Promise<void> = Promise.resolve();
  let drawnFilter = '';
  const show = (v: GraphView): Promise<void> => {
    drawing = drawing.then(async () => {
      if (!alive) return;
      if (v.lists) dispatch({ type: 'read', folders: v.lists.folders, tags: v.lists.tags });
      const filter = `${s.filter.folder}\n${s.filter.tag}\n${s.filter.flat}`;
      const same =
        !!scene &&
        filter === drawnFilter &&
        view !== null &&
        v.nodes.length === nodes.length &&
        v.nodes.every((n, i) => n === nodes[i]);
      drawnFilter = filter;
      if (same) relink(v);
      else await draw(v);
    });
    return drawing;
  };
  let listsVersion = -1;
  const ask = async (): Promise<GraphView> => {
    const v = await from.request<GraphView>('graph_view', {
      folder: s.filter.folder,
      tag: s.filter.tag,
      known: listsVersion,
    });
    if (v.lists) listsVersion = v.lists.version;
    return v;
  };
  // Shows the graph as read so far, for the filter as it is now.
  const refresh = async (): Promise<void> => {
    const v = await ask();
    if (alive) await show(v);
  };

  const painters: Record<GraphPart, () => void> = {
    toolbar: () => paintToolbar(),
    graph: () => {
      if (paths.length) void refresh();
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
    // Found once a frame at most: each finding goes through every node.
    let pointer: { x: number; y: number } | null = null;
    let hoverFrame = 0;
    const hover = (e: MouseEvent): void => {
      pointer = local(e);
      hoverFrame ||= requestAnimationFrame(() => {
        hoverFrame = 0;
        if (!pointer) return;
        const p = pointer;
        hovered = timed('hover', () => pick(p.x, p.y));
        c.title = hovered === null ? '' : visibleName(pathOf(hovered));
      });
    };
    const leave = (): void => {
      pointer = null;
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
      cancelAnimationFrame(hoverFrame);
      c.removeEventListener('pointerdown', down);
      c.removeEventListener('click', click);
      c.removeEventListener('mousemove', hover);
      c.removeEventListener('mouseleave', leave);
      c.removeEventListener('keydown', key);
    };
  };
  swapCanvas(canvas);

  search.addEventListener('input', () => void find());
  search.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && highlighted !== null) open(highlighted);
  });

  // Reads the pages that changed since the last reading, several at a time, handing each
  // text to the reader as it comes; the graph is drawn first with its nodes alone, then with
  // the links read so far now and then, and once whole.
  const readGraph = async (v: string): Promise<void> => {
    const args = await (async () => {
      const listed = await readTree(v);
      paths = listed.pages;
      // Each list as one text: a hundred thousand strings take the page long to copy over. The
      // hashes stay with the reader alone.
      await nextFrame();
      return timed('tree texts', () => ({
        vault: v,
        pages: paths.join('\0'),
        hashes: listed.hashes.join('\0'),
        files: listed.files.join('\0'),
      }));
    })();
    if (!alive) return;
    let toRead: Int32Array;
    try {
      const sent = performance.now();
      const asked = from.request<Int32Array>('graph_pages', args);
      note('pages handed on', performance.now() - sent, sent);
      toRead = await asked;
    } catch {
      // A worker that would not start or broke: the page reads the graph itself.
      from = screen.reader = pageReader();
      toRead = await from.request<Int32Array>('graph_pages', args);
    }
    if (!alive) return;
    await refresh();
    await firstPicture(scene);
    if (!alive) return;
    let next = 0;
    let done = paths.length - toRead.length;
    let batch: { index: number; text: string | null }[] = [];
    let waiting = 0;
    let wake: (() => void)[] = [];
    const send = (): void => {
      if (!batch.length) return;
      const items = batch;
      batch = [];
      waiting++;
      const sent = performance.now();
      void from
        .request('graph_texts', { items })
        .then(() => note('texts handed on', performance.now() - sent))
        .catch(() => undefined)
        .then(() => {
          waiting--;
          const woken = wake;
          wake = [];
          for (const w of woken) w();
        });
    };
    // The links read so far, drawn now and then: whatever the pages still being read.
    let gap = firstRedrawMs;
    let timer = 0;
    let finished = false;
    const redraw = (): void => {
      timer = window.setTimeout(() => {
        if (!alive || finished) return;
        send();
        void refresh().finally(() => {
          gap = Math.min(mostRedrawMs, gap * 1.5);
          redraw();
        });
      }, gap);
    };
    redraw();
    let statusAt = 0;
    // The answers are handled on the page: once they have had their share of a frame, the
    // next reads wait for the frame after, so that the window is drawn between.
    let frameAt = performance.now();
    let nextFrameAt: Promise<void> | null = null;
    const paced = (): Promise<void> | null => {
      if (performance.now() - frameAt < readMsPerFrame) return null;
      nextFrameAt ??= nextFrame().then(() => {
        frameAt = performance.now();
        nextFrameAt = null;
      });
      return nextFrameAt;
    };
    const lane = async (): Promise<void> => {
      while (next < toRead.length && alive) {
        const held = performance.now();
        while (waiting >= batchesWaiting) await new Promise<void>((resolve) => wake.push(resolve));
        for (let wait = paced(); wait; wait = paced()) await wait;
        note('lane held', performance.now() - held);
        // Another lane may have taken the last page meanwhile.
        if (next >= toRead.length || !alive) return;
        const i = toRead[next++]!;
        const asked = performance.now();
        const path = paths[i]!;
        let text: string | null = null;
        try {
          text = (await invoke('fs_read', { vault: v, path })).text ?? '';
        } catch {
          // A page that cannot be read stands in the graph without links.
        }
        // Left: the reader may read another list by now.
        if (!alive) return;
        note('read', performance.now() - asked);
        timed('read answer', () => {
          batch.push({ index: i, text });
          if (batch.length >= batchSize) send();
          done++;
          const now = performance.now();
          if (now > statusAt) {
            statusAt = now + 250;
            paintStatus(done);
          }
        });
      }
    };
    await Promise.all(Array.from({ length: readLanes }, lane));
    finished = true;
    clearTimeout(timer);
    if (!alive) return;
    send();
    while (waiting > 0) await new Promise<void>((resolve) => wake.push(resolve));
    if (alive) await refresh();
  };

  const load = async (): Promise<void> => {
    if (!vault) {
      status.textContent = 'No vault is open.';
      return;
    }
    status.textContent = 'Reading the pages…';
    try {
      await readGraph(vault);
      await drawing;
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
