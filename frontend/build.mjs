// Bundles the front end into the folder the program embeds, and writes beside it the
// manifest the build checks the embedded set against:
//   node build.mjs --out <dist folder> --manifest <file> [--dev]
// The set has a fixed shape: the entry page, six scripts (main bundle, module runtime, 3D
// graphics, QR decoder, two workers), one style sheet, two fonts and three icons. Anything
// else in the output (a second shared chunk, a stray font subset) fails the build, because
// the program's policy is built from exactly these scripts.
import { build } from 'esbuild';
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { basename, dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

function option(name) {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
}
const out = option('--out');
const manifestPath = option('--manifest');
const dev = process.argv.includes('--dev');
if (!out || !manifestPath) {
  console.error('usage: node build.mjs --out <folder> --manifest <file> [--dev]');
  process.exit(2);
}

const assetsDir = join(out, 'assets');
rmSync(out, { recursive: true, force: true });
mkdirSync(assetsDir, { recursive: true });

const common = {
  absWorkingDir: here,
  bundle: true,
  minify: !dev,
  sourcemap: false,
  legalComments: 'none',
  target: ['es2021', 'safari15'],
  outdir: assetsDir,
  entryNames: '[name]-[hash]',
  assetNames: '[name]-[hash]',
  metafile: true,
  logLevel: 'warning',
  // The policy has no 'unsafe-eval'; nothing may need it.
  supported: { 'dynamic-import': true },
};

function outputs(result) {
  return Object.keys(result.metafile.outputs).map((p) => '/' + relative(out, join(here, p)).split('\\').join('/'));
}

// Workers first: the main bundle carries their hashed names.
const workers = await build({
  ...common,
  entryPoints: {
    'backlinks.worker': 'src/workers/backlinks.worker.ts',
    'search.worker': 'src/workers/search.worker.ts',
  },
  format: 'iife',
});
const workerPaths = outputs(workers);
const workerUrl = (name) => {
  const found = workerPaths.filter((p) => basename(p).startsWith(name + '-') && p.endsWith('.js'));
  if (found.length !== 1) throw new Error(`worker ${name}: ${found.length} outputs`);
  return found[0];
};

const main = await build({
  ...common,
  entryPoints: { index: 'src/main.ts' },
  format: 'esm',
  splitting: true,
  chunkNames: '[name]-[hash]',
  loader: { '.woff2': 'file', '.svg': 'text' },
  define: {
    __BACKLINKS_WORKER__: JSON.stringify(workerUrl('backlinks.worker')),
    __SEARCH_WORKER__: JSON.stringify(workerUrl('search.worker')),
  },
});
let mainPaths = outputs(main);

// The code the lazily loaded parts share with the main bundle comes out as esbuild's one
// shared chunk: it is the module runtime, and named so.
const shared = mainPaths.filter((p) => /^\/assets\/chunk-[A-Z0-9]+\.js$/.test(p));
if (shared.length !== 1) throw new Error(`expected one shared chunk, got ${JSON.stringify(shared)}`);
const sharedName = basename(shared[0]);
const runtimeName = sharedName.replace(/^chunk-/, 'runtime-');
renameSync(join(assetsDir, sharedName), join(assetsDir, runtimeName));
for (const p of mainPaths.filter((p) => p.endsWith('.js') && p !== shared[0])) {
  const file = join(out, p);
  const code = readFileSync(file, 'utf8');
  if (code.includes(sharedName)) writeFileSync(file, code.split(sharedName).join(runtimeName));
}
mainPaths = mainPaths.map((p) => (p === shared[0] ? '/assets/' + runtimeName : p));

// The entry page: no inline script, only the two files it links.
const script = mainPaths.find((p) => /^\/assets\/index-[A-Z0-9]+\.js$/.test(p));
const style = mainPaths.find((p) => /^\/assets\/index-[A-Z0-9]+\.css$/.test(p));
if (!script || !style) throw new Error('the main bundle or its style sheet is missing');
const page = readFileSync(join(here, 'index.html'), 'utf8').replace('%SCRIPT%', script).replace('%STYLE%', style);
if (/<script(?![^>]*\bsrc=)/i.test(page)) throw new Error('index.html holds an inline script');
writeFileSync(join(out, 'index.html'), page);
for (const icon of ['favicon.ico', 'favicon.svg', 'apple-touch-icon.png']) {
  copyFileSync(join(here, 'public', icon), join(out, icon));
}

// The shape of the set, checked here and again against what the program embeds.
const shape = [
  /^\/index\.html$/,
  /^\/assets\/index-[A-Z0-9]+\.js$/,
  /^\/assets\/runtime-[A-Z0-9]+\.js$/,
  /^\/assets\/graph3d-[A-Z0-9]+\.js$/,
  /^\/assets\/qr-[A-Z0-9]+\.js$/,
  /^\/assets\/backlinks\.worker-[A-Z0-9]+\.js$/,
  /^\/assets\/search\.worker-[A-Z0-9]+\.js$/,
  /^\/assets\/index-[A-Z0-9]+\.css$/,
  /^\/assets\/inter-latin-wght-normal-[A-Z0-9]+\.woff2$/,
  /^\/assets\/space-grotesk-latin-wght-normal-[A-Z0-9]+\.woff2$/,
  /^\/favicon\.ico$/,
  /^\/favicon\.svg$/,
  /^\/apple-touch-icon\.png$/,
];
function walk(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? walk(join(dir, e.name)) : [join(dir, e.name)],
  );
}
const files = walk(out)
  .map((p) => '/' + relative(out, p).split('\\').join('/'))
  .sort();
const unmatched = files.filter((f) => !shape.some((re) => re.test(f)));
const missing = shape.filter((re) => files.filter((f) => re.test(f)).length !== 1);
if (unmatched.length || missing.length || files.length !== shape.length) {
  throw new Error(
    `the asset set is not in shape: unexpected ${JSON.stringify(unmatched)}, ` +
      `missing or doubled ${missing.map(String).join(' ')}`,
  );
}

const scripts = {};
for (const f of files.filter((f) => f.endsWith('.js'))) {
  const digest = createHash('sha256')
    .update(readFileSync(join(out, f)))
    .digest('base64');
  scripts[f] = `'sha256-${digest}'`;
}
mkdirSync(dirname(manifestPath), { recursive: true });
writeFileSync(manifestPath, JSON.stringify({ files, scripts, shape: shape.map((re) => re.source) }, null, 1) + '\n');
