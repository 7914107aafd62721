// The notes screens' logic: each *.cases.ts beside this file, bundled for node by esbuild
// and run by node's test runner in this process.
import { build } from 'esbuild';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const dir = mkdtempSync(join(tmpdir(), 'nimbrel-notes-'));
try {
  for (const file of readdirSync(here)
    .filter((f) => f.endsWith('.cases.ts'))
    .sort()) {
    const out = join(dir, file.replace(/\.ts$/, '.mjs'));
    await build({
      entryPoints: [join(here, file)],
      bundle: true,
      format: 'esm',
      platform: 'node',
      outfile: out,
      logLevel: 'error',
      define: { __BACKLINKS_WORKER__: '"/b.js"', __SEARCH_WORKER__: '"/s.js"' },
    });
    await import(pathToFileURL(out).href);
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
