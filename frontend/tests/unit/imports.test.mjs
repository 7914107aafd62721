// A screen's folder imports its own files and the shared root modules only: what two screens
// share lives at the root (or in shell/ or workers/), so a screen can be read, moved or
// replaced alone.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join, posix, relative, sep } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const src = fileURLToPath(new URL('../../src/', import.meta.url));
// Folders that are parts of the frame or the bundle, not screens.
const shared = new Set(['shell', 'workers', 'styles']);

const SPECIFIER = /(?:\bfrom\s*|\bimport\s*\(\s*|^\s*import\s+)(['"])([^'"]+)\1/gm;

function specifiers(text) {
  return [...text.matchAll(SPECIFIER)].map((m) => m[2]);
}

// "contacts/index.ts -> calendar/model" for each import that leaves one screen for another.
function crossings(file, text) {
  const from = file.split('/')[0];
  if (!file.includes('/') || shared.has(from)) return [];
  const out = [];
  for (const spec of specifiers(text)) {
    if (!spec.startsWith('.')) continue;
    const target = posix.normalize(posix.join(posix.dirname(file), spec));
    const to = target.split('/')[0];
    if (target.includes('/') && to !== from && to !== '..' && !shared.has(to))
      out.push(`${file} -> ${target.replace(/\.ts$/, '')}`);
  }
  return out;
}

function sources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? sources(join(dir, e.name)) : e.name.endsWith('.ts') ? [join(dir, e.name)] : [],
  );
}

test('the check sees every form of import that leaves a screen', () => {
  const text = [
    "import { a } from '../calendar/model';",
    'import type { B } from "../tasks/model";',
    "export { c } from '../chat/model';",
    "const d = await import('../graph/layout');",
    "import '../notes/notes.css';",
    "import { ok } from '../dom';",
    "import { own } from './model';",
    "import { part } from '../shell/dialogs';",
    "import { pkg } from 'markdown-it';",
  ].join('\n');
  assert.deepEqual(crossings('contacts/index.ts', text), [
    'contacts/index.ts -> calendar/model',
    'contacts/index.ts -> tasks/model',
    'contacts/index.ts -> chat/model',
    'contacts/index.ts -> graph/layout',
    'contacts/index.ts -> notes/notes.css',
  ]);
  // The root modules and the shared folders may put screens together.
  assert.deepEqual(crossings('main.ts', "import './notes/index';"), []);
  assert.deepEqual(crossings('workers/backlinks.worker.ts', "import { x } from '../notes/backlinks_handlers';"), []);
});

test('no screen imports another screen', () => {
  const found = sources(src).flatMap((path) =>
    crossings(relative(src, path).split(sep).join('/'), readFileSync(path, 'utf8')),
  );
  assert.deepEqual(found, []);
});
