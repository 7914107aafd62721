// The headings of a page, for its outline.
import { frontMatterEnd } from "./frontmatter";

export interface Heading {
  level: number;
  text: string;
  line: number; // counted from 1
}

const FENCE = /^\s{0,3}(`{3,}|~{3,})/;
const ATX = /^\s{0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$/;
const SETEXT = /^\s{0,3}(=+|-+)[ \t]*$/;

export function headings(text: string): Heading[] {
  const lines = text.split("\n");
  const out: Heading[] = [];
  let fence: string | null = null;
  const start = frontMatterEnd(lines) + 1;
  for (let i = start; i < lines.length; i++) {
    const line = lines[i]!.replace(/\r$/, "");
    const f = FENCE.exec(line);
    if (fence !== null) {
      if (f && f[1]![0] === fence[0] && f[1]!.length >= fence.length) fence = null;
      continue;
    }
    if (f) {
      fence = f[1]!;
      continue;
    }
    const atx = ATX.exec(line);
    if (atx) {
      out.push({ level: atx[1]!.length, text: (atx[2] ?? "").trim(), line: i + 1 });
      continue;
    }
    const under = SETEXT.exec(line);
    const prevLine = lines[i - 1] ?? "";
    const above = i > start ? prevLine.trim() : "";
    if (under && above && !ATX.test(prevLine) && !/^\s*[-*+>]\s/.test(prevLine) && !/^\s{4}/.test(prevLine)) {
      // "---" under a paragraph line makes it a heading of level 2; an empty line before
      // leaves it a rule.
      const prev = out[out.length - 1];
      if (!prev || prev.line !== i) out.push({ level: under[1]![0] === "=" ? 1 : 2, text: above, line: i });
    }
  }
  return out;
}
