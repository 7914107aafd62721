import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

// A page small enough to lay a list out by hand: a scroller of a given height holding, after
// `offset` px of other content, a host whose rows are either placed by their `top` or laid
// one after the other between the host's paddings with `gap` px between them.
class El {
  constructor(height = 0) {
    this.children = [];
    this.parentNode = null;
    this.style = {};
    this.dataset = {};
    this.attrs = {};
    this.height = height;
  }
  get offsetHeight() {
    return this.parentNode ? this.height : 0;
  }
  getAttribute(name) {
    return this.attrs[name] ?? null;
  }
  setAttribute(name, value) {
    this.attrs[name] = String(value);
  }
  insertBefore(el, ref) {
    el.remove();
    const at = ref ? this.children.indexOf(ref) : -1;
    this.children.splice(at < 0 ? this.children.length : at, 0, el);
    el.parentNode = this;
  }
  append(...els) {
    for (const el of els) this.insertBefore(el, null);
  }
  prepend(...els) {
    const first = this.children[0] ?? null;
    for (const el of els) this.insertBefore(el, first);
  }
  remove() {
    if (!this.parentNode) return;
    const list = this.parentNode.children;
    list.splice(list.indexOf(this), 1);
    this.parentNode = null;
  }
  contains(other) {
    for (let el = other; el; el = el.parentNode) if (el === this) return true;
    return false;
  }
  addEventListener(type, f) {
    (this.listeners ??= []).push([type, f]);
  }
  removeEventListener(type, f) {
    this.listeners = (this.listeners ?? []).filter(([t, g]) => t !== type || g !== f);
  }
  dispatch(type) {
    for (const [t, f] of this.listeners ?? []) if (t === type) f();
  }
}

class Page {
  constructor({ view = 600, offset = 0, gap = 0, flow = false } = {}) {
    this.frames = [];
    globalThis.requestAnimationFrame = (f) => this.frames.push(f);
    globalThis.cancelAnimationFrame = (id) => (this.frames[id - 1] = null);
    globalThis.ResizeObserver = class {
      observe() {}
      disconnect() {}
    };
    globalThis.getComputedStyle = (el) => ({ rowGap: el === this.host && gap ? `${gap}px` : 'normal' });
    globalThis.document = { activeElement: null };
    this.flow = flow;
    this.gap = gap;
    this.offset = offset;
    this.host = new El();
    this.top = 0;
    this.scroller = Object.defineProperties(new El(view), {
      clientHeight: { value: view },
      scrollHeight: { get: () => this.contentHeight() },
      scrollTop: {
        get: () => this.top,
        set: (v) => (this.top = Math.max(0, Math.min(v, Math.max(0, this.contentHeight() - view)))),
      },
      getBoundingClientRect: { value: () => ({ top: 0 }) },
    });
    this.host.getBoundingClientRect = () => ({ top: this.offset - this.top });
  }
  contentHeight() {
    const px = (v) => parseFloat(v ?? '0') || 0;
    if (!this.flow) return this.offset + px(this.host.style.height);
    const rows = this.host.children;
    const inFlow = rows.reduce((sum, el) => sum + el.height, 0) + Math.max(0, rows.length - 1) * this.gap;
    return this.offset + px(this.host.style.paddingTop) + inFlow + px(this.host.style.paddingBottom);
  }
  // Where a row's top stands in the view (0 at the view's top).
  shownAt(el) {
    const px = (v) => parseFloat(v ?? '0') || 0;
    if (!this.flow) return this.offset + px(el.style.top) - this.top;
    let y = this.offset + px(this.host.style.paddingTop);
    for (const row of this.host.children) {
      if (row === el) return y - this.top;
      y += row.height + this.gap;
    }
    throw new Error('not drawn');
  }
  scroll(to) {
    this.scroller.scrollTop = to;
    this.scroller.dispatch('scroll');
    this.flush();
  }
  flush() {
    const due = this.frames;
    this.frames = [];
    for (const f of due) f?.();
  }
  drawn() {
    return this.host.children.map((el) => el.dataset.id);
  }
}

// Within a pixel's rounding: the page keeps scroll positions in whole or half pixels anyway.
const near = (got, want, what) => assert.ok(Math.abs(got - want) < 0.5, `${what ?? ''}: ${got} is not ${want}`);
const ids = (from, to) => Array.from({ length: to - from }, (_, i) => String(from + i));

test('heights: fixed, or measured by key with the average of the same estimate for rows not seen', async () => {
  const { ListModel } = await load('windowed_list.ts');
  const fixed = new ListModel({ fixed: 26 });
  fixed.set(new Array(10_000).fill(0));
  assert.equal(fixed.total, 260_000);
  assert.equal(fixed.indexAt(26 * 500 + 25), 500);
  assert.equal(fixed.measured(3, 40), false, 'a fixed list learns no height');

  // Two kinds of row with their estimates; three rows of the first kind get measured.
  const items = [...'hhtttttt'].map((kind, i) => ({ key: `${kind}${i}`, kind }));
  const m = new ListModel({ estimate: (r) => (r.kind === 'h' ? 44 : 42) }, (r) => r.key);
  m.set(items);
  assert.equal(m.total, 2 * 44 + 6 * 42);
  for (const [i, px] of [
    [2, 50],
    [3, 60],
    [4, 70],
  ])
    m.measured(i, px);
  m.relayout();
  assert.deepEqual(
    [...Array(8).keys()].map((i) => m.height(i)),
    [44, 44, 50, 60, 70, 60, 60, 60],
  );
  // A height measured again replaces the first in the average too.
  m.measured(4, 40);
  m.relayout();
  assert.deepEqual(
    [5, 6, 7].map((i) => m.height(i)),
    [50, 50, 50],
  );

  // The same items under new neighbours keep what was measured of them, by key.
  m.set([{ key: 'new', kind: 't' }, ...items]);
  assert.deepEqual(
    [3, 4, 5, 1].map((i) => m.height(i)),
    [50, 60, 40, 44],
  );
  // Without keys a row is known only by its place: a new list forgets what was measured.
  const byPlace = new ListModel({ estimate: () => 42 });
  byPlace.set(items);
  byPlace.measured(0, 80);
  byPlace.relayout();
  byPlace.set(items);
  assert.equal(byPlace.height(0), 80, 'the average of its estimate stays');
  byPlace.measured(1, 20);
  byPlace.relayout();
  assert.equal(byPlace.height(0), 50);
});

test('the rows drawn for a view, and when those drawn still cover it', async () => {
  const { ListModel } = await load('windowed_list.ts');
  const m = new ListModel({ fixed: 20 });
  m.set(new Array(1000).fill(0));
  // [view top, view height, overscan] -> [start, end)
  const cases = [
    [
      [0, 600, 200],
      [0, 41],
    ],
    [
      [10_000, 600, 200],
      [490, 541],
    ],
    [
      [10_010, 600, 0],
      [500, 531],
    ],
    [
      [19_400, 600, 200],
      [960, 1000],
    ],
    [
      [50_000, 600, 200],
      [1000, 1000],
    ],
  ];
  for (const [[top, height, overscan], want] of cases)
    assert.deepEqual(m.range(top, height, overscan), want, `view at ${top}`);
  // Drawn 490..541 with 100 px to spare: the view may move 100 px either way.
  assert.equal(m.covers(490, 541, 9_900, 600, 100), true);
  assert.equal(m.covers(490, 541, 9_899, 600, 100), false);
  assert.equal(m.covers(490, 541, 10_120, 600, 100), true);
  assert.equal(m.covers(490, 541, 10_121, 600, 100), false);
  // The list's own ends need no margin.
  assert.equal(m.covers(0, 41, 0, 600, 100), true);
  assert.equal(m.covers(960, 1000, 19_400, 600, 100), true);
  assert.equal(m.reveal(100, 0, 600), 2000 + 20 - 600, 'a row below the view comes in at its foot');
  assert.equal(m.reveal(10, 1000, 600), 200, 'a row above it comes in at its top');
  assert.equal(m.reveal(60, 1000, 600), null, 'a row in view stays where it is');
});

test('what the view keeps when rows come in above or below it', async () => {
  const { ListModel, keptTop } = await load('windowed_list.ts');
  const list = (keys) => {
    const m = new ListModel({ fixed: 50 }, (k) => k);
    m.set(keys);
    return m;
  };
  const before = list(ids(100, 200)); // 5,000 px
  const above = list(ids(0, 200)); // 100 rows come in above
  const below = list(ids(100, 300)); // 100 rows come in below
  const view = 600;
  const middle = { top: 2_010, atEnd: false, anchor: before.anchorAt(2_010) };
  const end = { top: 4_400, atEnd: true, anchor: before.anchorAt(4_400) };
  assert.deepEqual(middle.anchor, { key: '140', offset: -10 });
  const cases = [
    // keep, view before, the list after, the view's top after
    ['none', middle, above, 2_010],
    ['anchor', middle, above, 7_010],
    ['anchor', middle, below, 2_010],
    ['end', middle, above, 7_010],
    ['end', middle, below, 2_010],
    ['end', end, below, 10_000 - view],
    ['end', end, above, 10_000 - view],
    ['anchor', end, below, 4_400],
    // The anchor's row gone: a conversation goes to its end, another list stays.
    ['end', middle, list(ids(0, 10)), 0],
    ['end', middle, list(ids(300, 400)), 5_000 - view],
    ['anchor', middle, list(ids(300, 400)), 2_010],
  ];
  for (const [keep, was, after, want] of cases)
    assert.equal(keptTop(keep, was, after, view), want, `${keep}, ${was.atEnd ? 'at the end' : 'in the middle'}`);
});

test('a list of fixed rows draws the window of its scroll position and keeps the rows that stay', async () => {
  const { WindowedList } = await load('windowed_list.ts');
  const page = new Page({ view: 260 });
  const list = new WindowedList({
    scroller: page.scroller,
    host: page.host,
    heights: { fixed: 26 },
    overscan: 52,
    render: (n, i) => Object.assign(new El(26), { dataset: { id: String(i) } }),
  });
  list.set(new Array(10_000).fill(0));
  assert.equal(page.host.style.height, '260000px');
  assert.deepEqual(page.drawn(), ids(0, 13));
  const kept = list.row(10);
  page.scroll(26 * 10 + 5);
  assert.deepEqual(
    [...page.drawn()].sort((a, b) => a - b),
    ids(8, 23),
  );
  assert.equal(list.row(10), kept, 'a row that stays in the window is the same element');
  for (const i of [8, 22]) assert.equal(list.row(i).style.top, `${i * 26}px`);
  assert.deepEqual(page.drawn(), ids(8, 23), 'the page holds the rows in the list’s order');
  // A small scroll within what is drawn draws nothing new.
  const before = page.host.children.slice();
  page.scroll(26 * 10 + 15);
  assert.deepEqual(page.host.children, before);
  // Far away, the row asked for comes into view, drawn.
  list.scrollTo(9_000);
  assert.equal(page.top, 9_001 * 26 - 260);
  assert.equal(list.row(9_000).style.top, `${9_000 * 26}px`);
  // The focused row stays drawn while it is out of the window.
  const focused = list.row(9_000);
  document.activeElement = focused;
  page.scroll(0);
  assert.equal(focused.parentNode, page.host);
  assert.equal(list.rendered, 14);
});

test('measured rows: the list is sized to what was measured, the rest by the average', async () => {
  const { WindowedList } = await load('windowed_list.ts');
  const page = new Page({ view: 400, offset: 100 });
  const list = new WindowedList({
    scroller: page.scroller,
    host: page.host,
    heights: { estimate: () => 40 },
    overscan: 0,
    render: (n, i) => Object.assign(new El(n), { dataset: { id: String(i) } }),
  });
  list.set(new Array(1000).fill(80));
  // Drawn at 40 each, measured at 80: fewer rows fill the view than were guessed.
  assert.deepEqual(page.drawn(), ids(0, 4));
  assert.equal(page.host.style.height, '80000px');
  page.scroll(100 + 80 * 500);
  assert.deepEqual(page.drawn(), ids(500, 506));
  assert.equal(page.shownAt(list.row(500)), 0);
  // A row asked for below the view comes in at its foot, beneath what stands above the list.
  list.scrollTo(900);
  assert.equal(page.shownAt(list.row(900)), 400 - 80);
  list.scrollTo(10);
  assert.equal(page.shownAt(list.row(10)), 0);
});

test('a conversation follows its end, and stays on the message in view while earlier ones come in above', async () => {
  const { WindowedList } = await load('windowed_list.ts');
  const page = new Page({ view: 500, offset: 30, gap: 8, flow: true });
  const message = (n) => ({ id: String(n), height: 40 + (n % 5) * 20 });
  const list = new WindowedList({
    scroller: page.scroller,
    host: page.host,
    heights: { estimate: () => 72 },
    key: (m) => m.id,
    render: (m) => Object.assign(new El(m.height), { dataset: { id: m.id } }),
    place: 'flow',
    keep: 'end',
    overscan: 300,
    positions: true,
  });
  let messages = Array.from({ length: 200 }, (_, i) => message(i + 1000));
  list.set(messages);
  const atEnd = () => page.contentHeight() - page.top - 500;
  assert.ok(atEnd() < 1, 'opened at its newest message');
  assert.equal(page.host.children.at(-1).dataset.id, '1199');
  assert.equal(page.host.children.at(-1).getAttribute('aria-setsize'), '200');

  // A new message while at the end: the end follows.
  messages = [...messages, message(1200)];
  list.set(messages);
  assert.ok(atEnd() < 1);
  assert.equal(page.host.children.at(-1).dataset.id, '1200');

  // Scrolled back, earlier messages come in above: the message in view stays where it was.
  page.scroll(page.top - 3_000);
  const anchor = page.host.children.find((el) => page.shownAt(el) + el.height > 0);
  const at = page.shownAt(anchor);
  const kept = anchor;
  messages = [...Array.from({ length: 200 }, (_, i) => message(i + 800)), ...messages];
  list.set(messages);
  near(page.shownAt(kept), at, 'the anchor did not move');
  assert.equal(kept.getAttribute('aria-posinset'), String(Number(kept.dataset.id) - 800 + 1));
  // A new message at the end while scrolled back moves nothing either.
  messages = [...messages, message(1201)];
  list.set(messages);
  near(page.shownAt(kept), at);
  // A message sent goes to the end whatever the view held.
  messages = [...messages, message(1202)];
  list.set(messages, { end: true });
  assert.ok(atEnd() < 1);
  assert.equal(page.host.children.at(-1).dataset.id, '1202');
  // The page's padding and rows add up to the whole list: nothing drawn twice, none missing
  // between the first and the last drawn.
  const drawn = page.drawn().map(Number);
  assert.deepEqual(
    drawn,
    Array.from({ length: drawn.length }, (_, i) => drawn[0] + i),
  );
});
