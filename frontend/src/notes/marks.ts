// A page's text where it is shown (the editor, search snippets, the outline, backlinks): a
// direction control would reverse what follows it ("a\u202Egnp.exe" draws as "aexe.png"),
// so each is drawn as a visible token, as the names of files and links draw every hidden mark.
import { h, type Child } from '../dom';
import { hasDirectionControls, hiddenMarks } from '../names';

export interface MarkAt {
  at: number;
  mark: string; // "[U+202E]"
}

// The direction controls in `text`; with `all`, every mark a name shows (the invisible ones too).
export function textMarks(text: string, all = false): MarkAt[] {
  const found = hiddenMarks(text);
  return all ? found : found.filter((m) => hasDirectionControls(text[m.at]!));
}

// `text` as nodes, its marks as red tokens.
export function markedText(text: string, all = false): Child[] {
  const marks = textMarks(text, all);
  if (!marks.length) return [text];
  const out: Child[] = [];
  let from = 0;
  for (const { at, mark } of marks) {
    if (at > from) out.push(text.slice(from, at));
    out.push(h('span', { class: 'hidden-mark' }, mark));
    from = at + 1;
  }
  if (from < text.length) out.push(text.slice(from));
  return out;
}
