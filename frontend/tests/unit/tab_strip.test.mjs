import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

// Just enough of an element for the strip: children in order, and a count of every change
// made to the strip's own children.
class Node {
  constructor(name, strip = null) {
    this.name = name;
    this.parentNode = null;
    this.children = [];
    this.changes = 0;
    this.strip = strip;
  }
  get firstChild() {
    return this.children[0] ?? null;
  }
  get nextSibling() {
    const list = this.parentNode?.children ?? [];
    return list[list.indexOf(this) + 1] ?? null;
  }
  insertBefore(node, before) {
    node.remove();
    const at = before ? this.children.indexOf(before) : this.children.length;
    this.children.splice(at, 0, node);
    node.parentNode = this;
    this.changes++;
  }
  remove() {
    const p = this.parentNode;
    if (!p) return;
    p.children.splice(p.children.indexOf(this), 1);
    this.parentNode = null;
    p.changes++;
  }
  replaceWith(node) {
    const p = this.parentNode;
    p.children[p.children.indexOf(this)] = node;
    node.parentNode = p;
    this.parentNode = null;
    p.changes++;
  }
}

async function strip() {
  const { TabStrip } = await load('notes/tabs.ts');
  const host = new Node('strip');
  let active = null;
  const made = [];
  const s = new TabStrip(
    host,
    (t) => `${t.path}|${t === active}`,
    (t) => {
      made.push(t.path);
      return new Node(t.path);
    },
  );
  return { s, host, made, activate: (t) => (active = t), shown: () => host.children.map((c) => c.name) };
}

const tabs = (n) => Array.from({ length: n }, (_, i) => ({ path: `p${i}.md` }));

test('a thousand tabs are drawn with one element each, and a change draws only the tabs it touched', async () => {
  const { s, host, made, activate, shown } = await strip();
  const list = tabs(1000);
  activate(list[999]);
  s.paint(list);
  assert.equal(made.length, 1000);
  assert.equal(host.changes, 1000);
  assert.deepEqual(
    shown(),
    list.map((t) => t.path),
  );

  // Another tab made active: the two whose look changed, replaced where they stand.
  made.length = 0;
  host.changes = 0;
  activate(list[3]);
  s.paint(list);
  assert.deepEqual(made, ['p3.md', 'p999.md']);
  assert.equal(host.changes, 2);

  // Closing one among them moves nothing else; a new tab in the middle is one insertion.
  made.length = 0;
  host.changes = 0;
  const closed = list.filter((t) => t !== list[500]);
  s.paint(closed);
  assert.equal(made.length, 0);
  assert.equal(host.changes, 1);
  const added = { path: 'new.md' };
  closed.splice(10, 0, added);
  s.paint(closed);
  assert.deepEqual(made, ['new.md']);
  assert.equal(host.changes, 2);
  assert.deepEqual(
    shown(),
    closed.map((t) => t.path),
  );

  // The same again changes nothing at all.
  host.changes = 0;
  s.paint(closed);
  assert.equal(host.changes, 0);
});

test('tabs moved or elements put in the strip by someone else end in the order given', async () => {
  const { s, host, shown } = await strip();
  const list = tabs(5);
  s.paint(list);
  host.insertBefore(new Node('stray'), host.children[2]);
  const order = [list[4], list[0], list[2], list[1], list[3]];
  s.paint(order);
  assert.deepEqual(
    shown(),
    order.map((t) => t.path),
  );
  s.paint([]);
  assert.deepEqual(shown(), []);
});

test('a start opens at most the run of tabs around the active one, and keeps the rest in order', async () => {
  const { tabsToOpen, MOST_TABS_RESTORED } = await load('notes/workspace.ts');
  assert.ok(MOST_TABS_RESTORED >= 20 && MOST_TABS_RESTORED <= 500);
  const places = Array.from({ length: 10 }, (_, i) => ({ path: `${i}.md`, anchor: i, head: i, top: 0 }));
  const cases = [
    // [active, most, opened, active in opened]
    [2, 20, ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9'], 2],
    [0, 4, ['0', '1', '2', '3'], 0],
    [5, 4, ['3', '4', '5', '6'], 2],
    [9, 4, ['6', '7', '8', '9'], 3],
    [-1, 4, ['0', '1', '2', '3'], -1],
  ];
  for (const [active, most, opened, at] of cases) {
    const r = tabsToOpen(places, active, most);
    const names = (l) => l.map((t) => t.path.replace('.md', ''));
    assert.deepEqual([names(r.tabs), r.active], [opened, at], `active ${active}, most ${most}`);
    assert.deepEqual([...r.before, ...r.tabs, ...r.after], places, 'every tab kept, in its order');
    if (at >= 0) assert.equal(r.tabs[at], places[active]);
  }
});
