// The quick switcher's and the wiki-link completion's ranking, kept per file list and
// narrowed from key to key: what it answers must be what scoring every page afresh answers.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

// The ranking as it scored every path on each key, kept here as the reference.
function reference(query, paths, limit = 50) {
  const withoutMd = (p) => p.replace(/\.md$/, '');
  const base = (p) => p.slice(p.lastIndexOf('/') + 1);
  const score = (q0, path) => {
    const q = q0.normalize('NFC').toLowerCase();
    const name = withoutMd(base(path)).toLowerCase();
    const full = withoutMd(path).toLowerCase();
    if (!q) return 1;
    if (name === q) return 100;
    if (name.startsWith(q)) return 80 - Math.min(name.length - q.length, 20) / 2;
    if (name.split(/[\s_\-.]+/).some((w) => w.startsWith(q))) return 60;
    if (name.includes(q)) return 50;
    if (full.includes(q)) return 30;
    let at = 0;
    for (const ch of full) if (ch === q[at]) at++;
    return at === q.length ? 10 : -1;
  };
  const hits = [];
  for (const path of paths) {
    if (path.split('/').some((s) => s.startsWith('.'))) continue;
    const s = score(query.trim(), path);
    if (s >= 0) hits.push({ path, score: s + (/\.md$/.test(path) ? 5 : 0) });
  }
  hits.sort((a, b) => b.score - a.score || a.path.length - b.path.length || (a.path < b.path ? -1 : 1));
  return hits.slice(0, limit).map((h) => [h.path, h.score]);
}

const tricky = [
  'a-b-c.md', // "b-c" is in the name but starts no word of it
  'x/b-c.md',
  'Plan.md',
  'Projects/Plan.md',
  'Archive/Plan.md',
  'Wiki/Planets.md',
  'Wiki/planet_notes.md',
  'Wiki/The planet.md',
  'img/plan.png',
  'Plan.MD',
  'Daily/2024-01-01.md',
  '.nimbrel/plan.md',
  'notes/.hidden/plan.md',
  'Caf\u00e9.md',
  'Cafeteria.md',
  'emoji/\u{1F600} smile.md',
  'ΟΔΟΣ.md', // a final sigma in lower case
  'İstanbul.md', // lower case is two characters
  'p/l/a/n.md',
];

function vault(n) {
  const paths = [...tricky];
  for (let i = 0; i < n; i++) paths.push(`f${String(Math.floor(i / 100)).padStart(3, '0')}/note ${i}.md`);
  return paths;
}

test('the ranking kept per file list answers what scoring every page answers, key by key', async () => {
  const { PageNames, wikiCompletions } = await load('notes/completion.ts');
  const { LinkResolver } = await load('links.ts');
  const paths = vault(2000);
  const names = new PageNames(paths);
  const resolver = new LinkResolver(paths);
  const got = (q, limit = 50) => wikiCompletions(q, names, resolver, limit).map((c) => [c.path, c.score]);
  // Typed letter by letter, taken back, typed on; with spaces, case and accents as typed.
  const typed = (text) => [...text].map((_, i) => text.slice(0, i + 1));
  const sequences = [
    typed('note 19'),
    ['note 1', 'note ', 'note', 'no', 'n', '', 'n', 'nx', 'n'],
    typed('Plan'),
    typed(' plan '),
    typed('b-c'),
    typed('wiki/pl'),
    typed('Cafe\u0301'),
    typed('\u{1F600}'),
    ['\ud83d', '\ud83d\ude00'],
    typed('οδος'),
    typed('ΟΔΟΣ'),
    typed('i\u0307st'),
    typed('pln'),
    typed('zzz'),
  ];
  for (const sequence of sequences)
    for (const q of sequence) assert.deepEqual(got(q), reference(q, paths), JSON.stringify(q));
  // Another limit for the same query is not the one kept.
  assert.deepEqual(got('note', 7), reference('note', paths, 7));
  assert.deepEqual(got('note', 50), reference('note', paths, 50));
});

test('the order of equal scores and of the tiers, as the switcher has always shown it', async () => {
  const { wikiCompletions } = await load('notes/completion.ts');
  const { LinkResolver } = await load('links.ts');
  const cases = [
    // Equal scores: the shorter path first, then the path's code units in order.
    ['plan', ['b/Plan.md', 'a/Plan.md', 'Plan.md', 'B/Plan.md'], ['Plan.md', 'B/Plan.md', 'a/Plan.md', 'b/Plan.md']],
    // A word of the name that starts with the query ranks above the name that only holds it.
    ['planet', ['xplanet.md', 'the planet.md', 'planetary.md'], ['planetary.md', 'the planet.md', 'xplanet.md']],
    // A query across the name's separators starts no word.
    ['b-c', ['zz/b-c tail.md', 'a-b-c.md', 'b/x-c.md'], ['zz/b-c tail.md', 'a-b-c.md', 'b/x-c.md']],
    // Pages before other files of the same score.
    ['plan', ['plan.png', 'plan.md', 'plan.txt'], ['plan.md', 'plan.png', 'plan.txt']],
  ];
  for (const [q, paths, order] of cases)
    assert.deepEqual(
      wikiCompletions(q, paths, new LinkResolver(paths)).map((c) => c.path),
      order,
      q,
    );
  for (const [q, paths] of cases)
    assert.deepEqual(
      wikiCompletions(q, paths, new LinkResolver(paths)).map((c) => [c.path, c.score]),
      reference(q, paths),
    );
});

test('a growing query is matched against the key before it, not the whole list', async () => {
  const { PageNames } = await load('notes/completion.ts');
  const paths = vault(1000);
  let looked = 0;
  const names = new PageNames(paths);
  // The names the scan reads, counted through the list they are kept in.
  const kept = names.names;
  names.names = new Proxy(kept, {
    get(target, key) {
      if (typeof key === 'string' && /^\d+$/.test(key)) looked++;
      return target[key];
    },
  });
  const steps = [];
  for (const q of ['n', 'no', 'note', 'note 99', 'note 999', 'note 99', 'note 9']) {
    looked = 0;
    const found = names.best(q, 50);
    steps.push([q, looked, found.hits]);
  }
  const [first, , , fourth, fifth, back, shorter] = steps;
  assert.equal(first[1], names.size);
  assert.equal(fourth[1], steps[2][2]); // only what "note" matched
  assert.equal(fifth[1], fourth[2]);
  assert.equal(back[1], 0); // kept from the way there
  assert.ok(shorter[1] <= steps[2][2], JSON.stringify(steps));
});

test('the palette ranking keeps the best in order without sorting every item', async () => {
  const { rank } = await load('fuzzy.ts');
  const items = ['b plan', 'a plan', 'plan', 'x plan', 'c plan', 'nothing'];
  // Equal scores keep the items' order, past the limit too.
  assert.deepEqual(
    rank('plan', items, (i) => i, 3),
    ['plan', 'b plan', 'a plan'],
  );
  assert.deepEqual(
    rank('plan', items, (i) => i, 10),
    ['plan', 'b plan', 'a plan', 'x plan', 'c plan'],
  );
  assert.deepEqual(
    rank('', items, (i) => i, 2),
    ['b plan', 'a plan'],
  );
});
