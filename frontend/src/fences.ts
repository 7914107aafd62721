// Fenced code in Markdown, read line by line as the renderer reads it at the top level: a
// fence opens with three or more backticks or tildes after at most three spaces (a backtick
// fence's info string holds no backtick) and closes with a run of its own character at least
// as long, after at most three spaces and before nothing but blanks. A fence left open runs
// to the text's end. Nothing in a fence is a link, a heading or a task.

const OPENING = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const CLOSING = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;

// A reader fed the lines in order; it answers whether each belongs to a fence (its opening
// and closing lines included).
export function fenceReader(): (line: string) => boolean {
  const step = fenceStepper();
  return (line) => step(line) !== null;
}

// The same reader, telling each fenced line's part: the fence's opening line, a line inside,
// or its closing line; null for a line outside.
export function fenceStepper(): (line: string) => 'opens' | 'inside' | 'closes' | null {
  let open: string | null = null;
  return (raw) => {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    if (open !== null) {
      const close = CLOSING.exec(line);
      if (close && close[1]![0] === open[0] && close[1]!.length >= open.length) {
        open = null;
        return 'closes';
      }
      return 'inside';
    }
    const start = OPENING.exec(line);
    if (!start || (start[1]![0] === '`' && start[2]!.includes('`'))) return null;
    open = start[1]!;
    return 'opens';
  };
}
