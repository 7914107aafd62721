// The link the window writes for a page or file (the completion, the tree's copied link): a wiki
// link while the name can stand in one, else a Markdown link to its path, which every reader of
// links (backlinks, the rename's rewrite) takes as well.
import { basename, dirname, LinkResolver } from '../links';

// What ends a wiki link's target: a heading's "#", a block's "^", the brackets, an alias's "|".
export const WIKI_BREAKING = /[#^[\]|]/;

function withoutMd(p: string): string {
  return p.replace(/\.md$/, '');
}

// The wiki target that names `path`: its name while that reaches it, else its path (the path
// alone when `short` is off); null when no wiki target can.
export function wikiTarget(path: string, resolver: LinkResolver, short = true): string | null {
  const name = withoutMd(basename(path));
  const full = /\.md$/.test(path) ? withoutMd(path) : path;
  const target = short && resolver.resolveWiki(name) === path ? name : full;
  if (WIKI_BREAKING.test(target) || resolver.resolveWiki(target) !== path) return null;
  return target;
}

// Letters, digits and marks of any script read as written; the rest is escaped, so that a
// space, "#", a bracket or an invisible control in a name cannot end or hide the destination.
const KEPT = /[\p{L}\p{N}\p{M}\-._~/!$&'*+,;=:@]/u;

function encodePath(path: string): string {
  let out = '';
  for (const c of path) {
    if (KEPT.test(c) && !/\p{Cf}/u.test(c)) out += c;
    else for (const b of new TextEncoder().encode(c)) out += '%' + b.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

// `to` as seen from the folder `from` lies in.
function relativePath(fromFolder: string, to: string): string {
  const a = fromFolder ? fromFolder.split('/') : [];
  const b = to.split('/');
  let shared = 0;
  while (shared < a.length && shared + 1 < b.length && a[shared] === b[shared]) shared++;
  return [...a.slice(shared).map(() => '..'), ...b.slice(shared)].join('/');
}

// A Markdown link to `path`: relative to the page `from` it is written into, or from the top of
// the vault when it is copied to go anywhere. The text is the name, without the brackets that
// would end it.
export function markdownLink(path: string, from: string | null): string {
  const text = withoutMd(basename(path)).replace(/[[\]]/g, '');
  const destination = from === null ? '/' + path : relativePath(dirname(from), path);
  return `[${text}](${encodePath(destination)})`;
}

// The whole link for `path` written into the page `from`; null `from` is a link copied to be
// pasted anywhere, which names the page by its path.
export function pageLink(path: string, resolver: LinkResolver, from: string | null): string {
  const target = wikiTarget(path, resolver, from !== null);
  return target !== null ? `[[${target}]]` : markdownLink(path, from);
}
