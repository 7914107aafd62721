// What the conflicts view lists for a vault copy: the conflict copies its sync made (the
// status names them; a file merely named like one may be anybody's), and the questions the
// copy's sync status holds open.
import type { DeleteOrigin, MergedPage, SyncStatus } from '../commands.gen';
import { basename, dirname } from '../links';
import { repeatText } from '../repeats';

export interface ConflictCopy {
  path: string; // the conflict copy
  original: string; // the file it stands beside
  source: string; // the device its name says made it
  when: string; // "YYYY-MM-DD HHMM" local time
}

// "<stem> (conflict from <device> <YYYY-MM-DD HHMM>[ <n>])<ext>"
const COPY = /^(.*) \(conflict from (.+) (\d{4}-\d{2}-\d{2} \d{4})(?: \d+)?\)(\.[^.]*)?$/;

export function parseConflictCopy(path: string): ConflictCopy | null {
  const m = COPY.exec(basename(path));
  if (!m) return null;
  const folder = dirname(path);
  const name = m[1] + (m[4] ?? '');
  return { path, original: folder ? folder + '/' + name : name, source: m[2]!, when: m[3]! };
}

export function conflictCopies(paths: Iterable<string>): ConflictCopy[] {
  const out: ConflictCopy[] = [];
  for (const p of paths) {
    const c = parseConflictCopy(p);
    if (c) out.push(c);
  }
  return out.sort((a, b) => (a.when === b.when ? (a.path < b.path ? -1 : 1) : a.when < b.when ? 1 : -1));
}

// A page the server merged with another device's edit (both edits are in it now) comes in the
// copy's sync status, as do the held deletions grouped by who made them.
export type { MergedPage, SyncStatus };

export const mergedKey = (vault: string, m: MergedPage): string => `${vault}\n${m.path}\n${m.rev}`;

export type Question =
  | { kind: 'deletesHeld'; count: number; paths: string[] }
  | { kind: 'incomingDeletesHeld'; count: number; paths: string[]; by: DeleteOrigin[] }
  | { kind: 'folderMissing' }
  | { kind: 'viewOnly'; kept: number }
  | { kind: 'conflictCopies'; copies: ConflictCopy[]; recorded: number }
  | { kind: 'namedLikeCopies'; copies: ConflictCopy[] }
  | { kind: 'merged'; pages: MergedPage[] };

// The choices each question offers, in the order shown, with the command's own words.
export const DELETE_CHOICES = {
  deletesHeld: [
    { choice: 'bringBack', label: 'Bring them back' },
    { choice: 'deleteEverywhere', label: 'Delete everywhere' },
  ],
  incomingDeletesHeld: [
    { choice: 'keepHere', label: 'Keep them here' },
    { choice: 'putBack', label: 'Put them back on the server' },
    { choice: 'deleteHere', label: 'Delete them here too' },
  ],
} as const;

// `seen` tells the merges the user has already looked at: they are not asked again.
export function questions(
  status: SyncStatus | null,
  paths: Iterable<string>,
  seen: (m: MergedPage) => boolean = () => false,
): Question[] {
  const out: Question[] = [];
  if (status?.folderMissing) out.push({ kind: 'folderMissing' });
  if (status?.deletesHeld && status.deletesHeld.count > 0) out.push({ kind: 'deletesHeld', ...status.deletesHeld });
  if (status?.incomingDeletesHeld && status.incomingDeletesHeld.count > 0) {
    out.push({ kind: 'incomingDeletesHeld', ...status.incomingDeletesHeld });
  }
  if (status?.readOnly) out.push({ kind: 'viewOnly', kept: status.keptLocal });
  // Only a copy the sync recorded making holds this device's version: any other file with
  // such a name came in from elsewhere, and its text is nobody's edit made here.
  const made = new Set(status?.conflictCopies ?? []);
  const named = conflictCopies(paths);
  const copies = named.filter((c) => made.has(c.path));
  const others = named.filter((c) => !made.has(c.path));
  if (copies.length > 0 || (status?.conflicts ?? 0) > 0) {
    out.push({ kind: 'conflictCopies', copies, recorded: status?.conflicts ?? 0 });
  }
  if (others.length > 0) out.push({ kind: 'namedLikeCopies', copies: others });
  const merged = (status?.merged ?? []).filter((m) => !seen(m)).reverse();
  if (merged.length > 0) out.push({ kind: 'merged', pages: merged });
  return out;
}

// Calendar events and contact cards are compared as the fields a person reads, not as
// their file text: both versions are read into the same rows.
export type RecordKind = 'event' | 'contact';

export function recordKind(path: string): RecordKind | null {
  if (/\.ics$/i.test(path)) return 'event';
  if (/\.vcf$/i.test(path)) return 'contact';
  return null;
}

interface Property {
  name: string;
  params: Map<string, string>;
  value: string;
}

function unescapeText(value: string): string {
  return value.replace(/\\([\\;,nN])/g, (_, c: string) => (c === 'n' || c === 'N' ? '\n' : c));
}

// The properties of the file's first event, to-do or card, its alarms left out.
function properties(text: string): Property[] {
  const lines = text.replace(/\r?\n[ \t]/g, '').split(/\r?\n/);
  const out: Property[] = [];
  let depth = 0;
  let inside = false;
  for (const line of lines) {
    const colon = (() => {
      // The value starts at the first colon outside a quoted parameter.
      let quoted = false;
      for (let i = 0; i < line.length; i++) {
        if (line[i] === '"') quoted = !quoted;
        else if (line[i] === ':' && !quoted) return i;
      }
      return -1;
    })();
    if (colon < 0) continue;
    const [rawName, ...rawParams] = line.slice(0, colon).split(';');
    const name = (rawName ?? '').toUpperCase();
    const value = line.slice(colon + 1);
    if (name === 'BEGIN') {
      const what = value.trim().toUpperCase();
      if (!inside && (what === 'VEVENT' || what === 'VTODO' || what === 'VCARD')) {
        inside = true;
        depth = 0;
      } else if (inside) depth++;
      continue;
    }
    if (name === 'END') {
      if (inside && depth === 0) return out;
      if (inside) depth--;
      continue;
    }
    if (!inside || depth > 0) continue;
    const params = new Map<string, string>();
    for (const p of rawParams) {
      const eq = p.indexOf('=');
      if (eq > 0) params.set(p.slice(0, eq).toUpperCase(), p.slice(eq + 1).replace(/^"|"$/g, ''));
    }
    out.push({ name, params, value });
  }
  return out;
}

// "20261222T093000Z" and its kin as a person reads them, with the zone they are in.
function timeText(p: Property): string {
  const m = /^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})?(Z)?)?$/.exec(p.value.trim());
  if (!m) return p.value;
  const day = `${m[1]}-${m[2]}-${m[3]}`;
  if (!m[4]) return day;
  const zone = m[7] ? ' UTC' : p.params.get('TZID') ? ` (${p.params.get('TZID')})` : '';
  return `${day} ${m[4]}:${m[5]}${zone}`;
}

function person(p: Property): string {
  const address = p.value.replace(/^mailto:/i, '');
  const name = p.params.get('CN');
  return name ? `${name} <${address}>` : address;
}

function typed(p: Property): string {
  const value = unescapeText(p.value);
  const type = p.params.get('TYPE');
  return type ? `${value} (${type.toLowerCase()})` : value;
}

const EVENT_FIELDS: [string, (props: Property[]) => string][] = [
  ['Title', (ps) => unescapeText(ps.find((p) => p.name === 'SUMMARY')?.value ?? '')],
  [
    'Starts',
    (ps) => {
      const p = ps.find((q) => q.name === 'DTSTART');
      return p ? timeText(p) : '';
    },
  ],
  [
    'Ends',
    (ps) => {
      const p = ps.find((q) => q.name === 'DTEND' || q.name === 'DUE');
      return p ? timeText(p) : '';
    },
  ],
  [
    'Repeats',
    (ps) => {
      const rule = ps.find((p) => p.name === 'RRULE')?.value;
      return rule ? repeatText(rule) : '';
    },
  ],
  ['Place', (ps) => unescapeText(ps.find((p) => p.name === 'LOCATION')?.value ?? '')],
  [
    'People',
    (ps) =>
      ps
        .filter((p) => p.name === 'ORGANIZER' || p.name === 'ATTENDEE')
        .map(person)
        .join('\n'),
  ],
  ['Notes', (ps) => unescapeText(ps.find((p) => p.name === 'DESCRIPTION')?.value ?? '')],
];

const CONTACT_FIELDS: [string, (props: Property[]) => string][] = [
  ['Name', (ps) => unescapeText(ps.find((p) => p.name === 'FN')?.value ?? '')],
  [
    'Organisation',
    (ps) => unescapeText((ps.find((p) => p.name === 'ORG')?.value ?? '').split(';').filter(Boolean).join(', ')),
  ],
  [
    'Numbers',
    (ps) =>
      ps
        .filter((p) => p.name === 'TEL')
        .map(typed)
        .join('\n'),
  ],
  [
    'Addresses',
    (ps) =>
      ps
        .filter((p) => p.name === 'EMAIL')
        .map(typed)
        .join('\n'),
  ],
  [
    'Postal addresses',
    (ps) =>
      ps
        .filter((p) => p.name === 'ADR')
        .map((p) =>
          p.value
            .split(';')
            .map(unescapeText)
            .filter((s) => s.trim())
            .join(', '),
        )
        .join('\n'),
  ],
  [
    'Groups',
    (ps) =>
      ps
        .filter((p) => p.name === 'CATEGORIES')
        .map((p) => unescapeText(p.value))
        .join(', '),
  ],
  ['Notes', (ps) => unescapeText(ps.find((p) => p.name === 'NOTE')?.value ?? '')],
];

export interface FieldRow {
  label: string;
  mine: string;
  theirs: string;
  differs: boolean;
}

// The event's title or the contact's name, for naming the copy in the list.
export function recordTitle(kind: RecordKind, text: string): string {
  const props = properties(text);
  return (kind === 'event' ? EVENT_FIELDS[0]! : CONTACT_FIELDS[0]!)[1](props).trim();
}

// The rows of both versions, field by field; a field neither version has is left out.
export function compareRecords(kind: RecordKind, mine: string, theirs: string): FieldRow[] {
  const a = properties(mine);
  const b = properties(theirs);
  return (kind === 'event' ? EVENT_FIELDS : CONTACT_FIELDS)
    .map(([label, read]) => {
      const x = read(a);
      const y = read(b);
      return { label, mine: x, theirs: y, differs: x !== y };
    })
    .filter((r) => r.mine || r.theirs);
}
