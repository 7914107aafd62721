// Task lines of a page, and what `task_set` needs to tick one: the line number and the line
// as it stands, so the command can refuse when the page changed under it.
import type { CommandArgs } from '../commands.gen';
import { fenceReader } from '../fences';
import { frontMatterEnd } from './frontmatter';

export interface TaskLine {
  line: number; // counted from 1
  raw: string; // the whole line, without its ending
  mark: string; // the character between the brackets
  done: boolean;
  from: number; // offset of the "[" in the line
}

const TASK = /^(\s*(?:[-*+]|\d+[.)])\s+)\[(.)\]/;

export function taskAt(lineText: string, line: number): TaskLine | null {
  const raw = lineText.replace(/\r$/, '');
  const m = TASK.exec(raw);
  if (!m) return null;
  return { line, raw, mark: m[2]!, done: m[2] === 'x' || m[2] === 'X', from: m[1]!.length };
}

export function taskLines(text: string): TaskLine[] {
  const lines = text.split('\n');
  const out: TaskLine[] = [];
  const fenced = fenceReader();
  for (let i = frontMatterEnd(lines) + 1; i < lines.length; i++) {
    if (fenced(lines[i]!)) continue;
    const t = taskAt(lines[i]!, i + 1);
    if (t) out.push(t);
  }
  return out;
}

// The arguments that tick (or untick) the task on line `line` of the saved text; none when
// that line holds no task.
export function taskSetArgs(
  vault: string,
  path: string,
  savedText: string,
  line: number,
): CommandArgs<'task_set'> | null {
  const lineText = savedText.split('\n')[line - 1];
  if (lineText === undefined) return null;
  const t = taskAt(lineText, line);
  if (!t || t.mark === '-') return null; // a cancelled task is not ticked by a click
  return { vault, path, line, text: t.raw, done: !t.done };
}
