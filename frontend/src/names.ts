// Names that come from files and peers may hold the Unicode direction controls, which make
// a name read as something else ("report\u202Etxt.exe" draws as "reportexe.txt"), and marks
// that draw as nothing at all ("alice\u200B" draws as "alice"). Paths may keep them, so every
// place that shows a name draws them as visible marks instead. The invisible direction marks
// (LRM, RLM, ALM) reorder what follows them just as well.
const DIRECTION_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;
const HIDDEN_MARKS = /[\u00AD\u061C\u200B-\u200F\u202A-\u202E\u2060\u2066-\u2069\uFEFF]/g;

// The joiners are part of how some names are written: after a virama (a conjunct in the
// Indic scripts), between the letters of a joining script (the Persian ZWNJ), and inside
// an emoji sequence. There they stay; anywhere else they only hide.
const VIRAMA =
  /[\u094D\u09CD\u0A4D\u0ACD\u0B4D\u0BCD\u0C4D\u0CCD\u0D3B\u0D3C\u0D4D\u0DCA\u0E3A\u0EBA\u0F84\u1039\u103A\u1714\u1715\u1734\u17D2\u1A60\u1B44\u1BAA\u1BAB\u1BF2\u1BF3\u2D7F\uA806\uA82C\uA8C4\uA953\uA9C0\uAAF6\uABED\u{10A3F}\u{11046}\u{11070}\u{1107F}\u{110B9}\u{11133}\u{11134}\u{111C0}\u{11235}\u{112EA}\u{1134D}\u{11442}\u{114C2}\u{115BF}\u{1163F}\u{116B6}\u{1172B}\u{11839}\u{1193D}\u{1193E}\u{119E0}\u{11A34}\u{11A47}\u{11A99}\u{11C3F}\u{11D44}\u{11D45}\u{11D97}]$/u;
const JOINING_LETTER =
  /[\p{Script=Arabic}\p{Script=Syriac}\p{Script=Nko}\p{Script=Mongolian}\p{Script=Mandaic}\p{Script=Adlam}]/u;
const EMOJI_BEFORE = /[\p{Extended_Pictographic}\p{Emoji_Modifier}\uFE0F]$/u;
const EMOJI_AFTER = /^\p{Extended_Pictographic}/u;
const MARKS_AT_END = /\p{M}*$/u;
const MARKS_AT_START = /^\p{M}*/u;

function joinerBelongs(c: string, before: string, after: string): boolean {
  if (VIRAMA.test(before)) return true;
  if (c === '\u200D') return EMOJI_BEFORE.test(before) && EMOJI_AFTER.test(after);
  const last = Array.from(before.replace(MARKS_AT_END, '')).pop() ?? '';
  const next = Array.from(after.replace(MARKS_AT_START, ''))[0] ?? '';
  return JOINING_LETTER.test(last) && JOINING_LETTER.test(next);
}

const mark = (c: string): string => `[U+${c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}]`;

// Each hidden mark that does not belong where it is, replaced by what `by` makes of it.
function replaceHidden(name: string, by: (c: string) => string): string {
  return name.replace(HIDDEN_MARKS, (c: string, at: number) =>
    (c === '\u200C' || c === '\u200D') && joinerBelongs(c, name.slice(0, at), name.slice(at + 1)) ? c : by(c),
  );
}

// Where `visibleName` puts a mark in `text`: the offset, and the mark that stands for it.
export function hiddenMarks(text: string): { at: number; mark: string }[] {
  const out: { at: number; mark: string }[] = [];
  text.replace(HIDDEN_MARKS, (c: string, at: number) => {
    const kept = (c === '\u200C' || c === '\u200D') && joinerBelongs(c, text.slice(0, at), text.slice(at + 1));
    if (!kept) out.push({ at, mark: mark(c) });
    return c;
  });
  return out;
}

export function visibleName(name: string): string {
  return replaceHidden(name, mark);
}

// A name taken in from outside (a file pasted or dropped) stored without the marks that
// `visibleName` would have to show: each becomes `by`, as a control character does.
export function withoutHiddenMarks(name: string, by: string): string {
  return replaceHidden(name, () => by);
}

export function hasDirectionControls(name: string): boolean {
  DIRECTION_CONTROLS.lastIndex = 0;
  return DIRECTION_CONTROLS.test(name);
}

// A user id is "name@serverId"; people know each other by the name, the server's id (a long
// code) is for the tooltip.
export function userName(user: string): string {
  const at = user.lastIndexOf('@');
  return visibleName(at > 0 ? user.slice(0, at) : user);
}
