// Bundles one TypeScript module of src/ for node and imports it; each call gets a fresh
// copy, so module state does not leak between tests.
import { build } from 'esbuild';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const src = fileURLToPath(new URL('../../src/', import.meta.url));
let n = 0;

export function load(module) {
  return bundled({ entryPoints: [join(src, module)] });
}

// Several modules of src/ in one bundle, so that the ones they share are the same: `contents`
// is the entry's source, its imports relative to src/.
export function loadSource(contents) {
  return bundled({ stdin: { contents, resolveDir: src, loader: 'ts' } });
}

async function bundled(entry) {
  const dir = mkdtempSync(join(tmpdir(), 'nimbrel-unit-'));
  const out = join(dir, `m${++n}.mjs`);
  await build({
    ...entry,
    bundle: true,
    format: 'esm',
    platform: 'browser',
    outfile: out,
    logLevel: 'error',
    define: { __BACKLINKS_WORKER__: '"/b.js"', __SEARCH_WORKER__: '"/s.js"' },
  });
  try {
    return await import(pathToFileURL(out).href);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
