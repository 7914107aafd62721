// The headings of a page, for its outline.
import { fenceReader } from '../fences';
import { frontMatterEnd } from './frontmatter';

export interface Heading {
  level: number;
  text: string;
  line: number; // counted from 1
}

const ATX = /^\s{0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$/;
const SETEXT = /^\s{0,3}(=+|-+)[ \t]*$/;

export function headings(text: string): Heading[] {
  const lines = text.split('\n');
  const out: Heading[] = [];
  const fenced = fenceReader();
  const start = frontMatterEnd(lines) + 1;
  for (let i = start; i < lines.length; i++) {
    const line = lines[i]!.replace(/\r$/, '');
    if (fenced(line)) continue;
    const atx = ATX.exec(line);
    if (atx) {
      out.push({ level: atx[1]!.length, text: (atx[2] ?? '').trim(), line: i + 1 });
      continue;
    }
    const under = SETEXT.exec(line);
    const prevLine = lines[i - 1] ?? '';
    const above = i > start ? prevLine.trim() : '';
    if (under && above && !ATX.test(prevLine) && !/^\s*[-*+>]\s/.test(prevLine) && !/^\s{4}/.test(prevLine)) {
      // "---" under a paragraph line makes it a heading of level 2; an empty line before
      // leaves it a rule.
      const prev = out[out.length - 1];
      if (!prev || prev.line !== i) out.push({ level: under[1]![0] === '=' ? 1 : 2, text: above, line: i });
    }
  }
  return out;
}
