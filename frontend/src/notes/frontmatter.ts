// A page's front matter as fields a person can edit. Only the lines of the field edited are
// rewritten; every other byte of the page stays as it was. Values YAML can hold that no field
// shows (nested maps, block texts) are shown read-only.

export type FieldKind = 'text' | 'number' | 'bool' | 'list' | 'other';
export type FieldValue = string | number | boolean | string[];

export interface Field {
  key: string;
  kind: FieldKind;
  value: FieldValue; // for "other", the raw YAML below the key
  first: number; // the field's lines in the page, 0-based, end exclusive
  end: number;
  blockList: boolean; // written as "- item" lines
}

const OPEN = /^---[ \t]*\r?$/;
const KEY = /^([A-Za-z0-9_][^:#]*?|"[^"]*"|'[^']*'):(?:[ \t]+(.*?))?[ \t]*\r?$/;
const ITEM = /^[ \t]+-[ \t]+(.*?)[ \t]*\r?$|^-[ \t]+(.*?)[ \t]*\r?$/;

// The index of the "---" line that closes the block a "---" first line opens, or -1.
export function frontMatterEnd(lines: string[]): number {
  if (lines.length === 0 || !OPEN.test(lines[0]!)) return -1;
  for (let i = 1; i < lines.length; i++) if (OPEN.test(lines[i]!)) return i;
  return -1;
}

function unquote(text: string): string {
  if (text.length >= 2 && text.startsWith('"') && text.endsWith('"')) {
    try {
      return JSON.parse(text);
    } catch {
      return text.slice(1, -1);
    }
  }
  if (text.length >= 2 && text.startsWith("'") && text.endsWith("'")) return text.slice(1, -1).replace(/''/g, "'");
  return text.replace(/[ \t]+#.*$/, '');
}

function splitFlow(inner: string): string[] {
  const out: string[] = [];
  let cur = '';
  let quote: string | null = null;
  for (const ch of inner) {
    if (quote) {
      cur += ch;
      if (ch === quote) quote = null;
    } else if (ch === '"' || ch === "'") {
      quote = ch;
      cur += ch;
    } else if (ch === ',') {
      out.push(cur.trim());
      cur = '';
    } else cur += ch;
  }
  if (cur.trim()) out.push(cur.trim());
  return out.map(unquote).filter((s) => s !== '');
}

function scalar(raw: string): { kind: FieldKind; value: FieldValue } {
  if (/^(true|false)$/i.test(raw)) return { kind: 'bool', value: raw.toLowerCase() === 'true' };
  if (/^-?\d+(\.\d+)?$/.test(raw)) return { kind: 'number', value: Number(raw) };
  if (raw.startsWith('[') && raw.endsWith(']')) return { kind: 'list', value: splitFlow(raw.slice(1, -1)) };
  if (/^[|>{&*!]/.test(raw)) return { kind: 'other', value: raw };
  return { kind: 'text', value: unquote(raw) };
}

export function readFields(text: string): Field[] {
  const lines = text.split('\n');
  const close = frontMatterEnd(lines);
  if (close < 0) return [];
  const fields: Field[] = [];
  let i = 1;
  const at = (k: number) => lines[k] ?? '';
  while (i < close) {
    const m = KEY.exec(at(i));
    if (!m || /^[ \t]/.test(at(i))) {
      i++;
      continue;
    }
    const key = unquote(m[1]!);
    let end = i + 1;
    while (end < close && (/^[ \t]/.test(at(end)) || /^-[ \t]/.test(at(end)) || at(end).trim() === '')) end++;
    const below = lines.slice(i + 1, end).filter((l) => l.trim() !== '');
    const raw = (m[2] ?? '').trim();
    let field: Field;
    if (raw === '' && below.length > 0 && below.every((l) => ITEM.test(l))) {
      const items = below.map((l) => {
        const im = ITEM.exec(l)!;
        return unquote((im[1] ?? im[2] ?? '').trim());
      });
      field = { key, kind: 'list', value: items, first: i, end, blockList: true };
    } else if (below.length > 0) {
      field = { key, kind: 'other', value: [raw, ...below].join('\n'), first: i, end, blockList: false };
    } else {
      field = { key, ...scalar(raw), first: i, end, blockList: false };
    }
    // Trailing empty lines belong to the gap, not the field.
    while (field.end > field.first + 1 && at(field.end - 1).trim() === '') field.end--;
    fields.push(field);
    i = end;
  }
  return fields;
}

const PLAIN = /^[^\s\-?:,\[\]{}#&*!|>'"%@`][^#]*$/;

function quoteIfNeeded(text: string): string {
  const plain = PLAIN.test(text) && !/: /.test(text) && !/:$/.test(text) && !/\s$/.test(text);
  if (plain && !/^(true|false|null|~|yes|no|-?\d+(\.\d+)?)$/i.test(text)) return text;
  return JSON.stringify(text);
}

function formatKey(key: string): string {
  return /^[A-Za-z0-9_][A-Za-z0-9_ .-]*$/.test(key) ? key : JSON.stringify(key);
}

function render(key: string, value: FieldValue, blockList: boolean): string[] {
  const k = formatKey(key);
  if (Array.isArray(value)) {
    if (blockList && value.length > 0) return [k + ':', ...value.map((v) => '  - ' + quoteIfNeeded(v))];
    return [`${k}: [${value.map((v) => (/[,\[\]]/.test(v) ? JSON.stringify(v) : quoteIfNeeded(v))).join(', ')}]`];
  }
  if (typeof value === 'boolean' || typeof value === 'number') return [`${k}: ${value}`];
  return [`${k}: ${quoteIfNeeded(value)}`];
}

// The page with one field set (null: removed). A page without front matter gets a block.
export function setField(text: string, key: string, value: FieldValue | null): string {
  const lines = text.split('\n');
  const close = frontMatterEnd(lines);
  if (close < 0) {
    if (value === null) return text;
    return ['---', ...render(key, value, false), '---', ...lines].join('\n');
  }
  const field = readFields(text).find((f) => f.key === key);
  const eol = lines[0]!.endsWith('\r') ? '\r' : '';
  const fresh = value === null ? [] : render(key, value, field?.blockList ?? false).map((l) => l + eol);
  if (field) lines.splice(field.first, field.end - field.first, ...fresh);
  else lines.splice(close, 0, ...fresh);
  return lines.join('\n');
}

// The page with a field renamed, its value and place kept.
export function renameField(text: string, from: string, to: string): string {
  const field = readFields(text).find((f) => f.key === from);
  if (!field || field.kind === 'other' || from === to) return text;
  const lines = text.split('\n');
  const eol = lines[field.first]!.endsWith('\r') ? '\r' : '';
  lines.splice(field.first, field.end - field.first, ...render(to, field.value, field.blockList).map((l) => l + eol));
  return lines.join('\n');
}
