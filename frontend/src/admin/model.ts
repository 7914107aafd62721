// The administration screen's logic without the page: the server's answers, whose shape is
// the server's own, turned into rows to show; the settings text read back as JSON.

// The agent rule sets a vault can hold.
export const ruleSets = ['system', 'ingest', 'delegated', 'brief', 'lint', 'chat', 'index'] as const;

export type Cell = string;
export interface Table {
  columns: string[];
  rows: Cell[][];
}

// A value in one cell: texts as they are, everything else as compact JSON.
export function cellText(v: unknown): string {
  if (v === undefined || v === null) return '';
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return JSON.stringify(v);
}

// A list of records as a table: the keys in the order they first appear. A list of plain
// values is one column; a single record is one row. `list` picks the list out of a record
// that wraps it (`{"peers": [...]}`).
export function tableOf(value: unknown, list?: string): Table {
  let items: unknown = value;
  if (list && items && typeof items === 'object' && !Array.isArray(items))
    items = (items as Record<string, unknown>)[list];
  if (items === undefined || items === null) return { columns: [], rows: [] };
  const array = Array.isArray(items) ? items : [items];
  const columns: string[] = [];
  const records = array.every((x) => x && typeof x === 'object' && !Array.isArray(x));
  if (!records) return { columns: ['value'], rows: array.map((x) => [cellText(x)]) };
  for (const x of array) for (const k of Object.keys(x as object)) if (!columns.includes(k)) columns.push(k);
  return { columns, rows: array.map((x) => columns.map((c) => cellText((x as Record<string, unknown>)[c]))) };
}

// The fields of a record other than a list it wraps, as label and text.
export function fieldsOf(value: unknown, skip: string[] = []): [string, string][] {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return [];
  return Object.entries(value as Record<string, unknown>)
    .filter(([k]) => !skip.includes(k))
    .map(([k, v]) => [k, cellText(v)]);
}

export type Parsed = { ok: true; value: unknown } | { ok: false; error: string };

// The settings as the user wrote them; any JSON value is the server's to accept or refuse.
export function parseSettings(text: string): Parsed {
  if (!text.trim()) return { ok: false, error: 'The settings are empty: write them as JSON, {} for none.' };
  try {
    return { ok: true, value: JSON.parse(text) as unknown };
  } catch (e) {
    return { ok: false, error: `The settings are not JSON: ${e instanceof Error ? e.message : String(e)}` };
  }
}

export const settingsText = (value: unknown): string => JSON.stringify(value ?? {}, null, 2);

// The run a job's start answered: its id under "run", "runId" or "id", or the run itself.
export function runIdOf(answer: unknown): string | null {
  if (typeof answer === 'string') return answer || null;
  if (!answer || typeof answer !== 'object') return null;
  const a = answer as Record<string, unknown>;
  for (const key of ['runId', 'run', 'id']) {
    const v = a[key];
    if (typeof v === 'string' && v) return v;
    if (v && typeof v === 'object' && typeof (v as Record<string, unknown>).id === 'string')
      return (v as Record<string, string>).id!;
  }
  return null;
}
