// What the conflicts view lists for a vault copy: conflict copies found in the file list by
// their names, and the questions the copy's sync status holds open.
import { basename, dirname } from "./links";

export interface ConflictCopy {
  path: string; // the conflict copy
  original: string; // the file it stands beside
  source: string; // the device that made it
  when: string; // "YYYY-MM-DD HHMM" local time
}

// "<stem> (conflict from <device> <YYYY-MM-DD HHMM>[ <n>])<ext>"
const COPY = /^(.*) \(conflict from (.+) (\d{4}-\d{2}-\d{2} \d{4})(?: \d+)?\)(\.[^.]*)?$/;

export function parseConflictCopy(path: string): ConflictCopy | null {
  const m = COPY.exec(basename(path));
  if (!m) return null;
  const folder = dirname(path);
  const name = m[1] + (m[4] ?? "");
  return { path, original: folder ? folder + "/" + name : name, source: m[2]!, when: m[3]! };
}

export function conflictCopies(paths: Iterable<string>): ConflictCopy[] {
  const out: ConflictCopy[] = [];
  for (const p of paths) {
    const c = parseConflictCopy(p);
    if (c) out.push(c);
  }
  return out.sort((a, b) => (a.when === b.when ? (a.path < b.path ? -1 : 1) : a.when < b.when ? 1 : -1));
}

export interface HeldGroup {
  who: string;
  kind: string;
  count: number;
  first: string;
  last: string;
}

export interface SyncStatus {
  state: string;
  conflicts: number;
  pending: number;
  readOnly: boolean;
  wipe: boolean;
  folderMissing: boolean;
  keptLocal: number;
  lastOk?: string;
  deletesHeld?: { count: number; paths: string[] };
  incomingDeletesHeld?: { count: number; paths: string[]; by: HeldGroup[] };
}

export type Question =
  | { kind: "deletesHeld"; count: number; paths: string[] }
  | { kind: "incomingDeletesHeld"; count: number; paths: string[]; by: HeldGroup[] }
  | { kind: "folderMissing" }
  | { kind: "viewOnly"; kept: number }
  | { kind: "conflictCopies"; copies: ConflictCopy[]; recorded: number };

// The choices each question offers, in the order shown, with the command's own words.
export const DELETE_CHOICES = {
  deletesHeld: [
    { choice: "bringBack", label: "Bring them back" },
    { choice: "deleteEverywhere", label: "Delete everywhere" },
  ],
  incomingDeletesHeld: [
    { choice: "keepHere", label: "Keep them here" },
    { choice: "putBack", label: "Put them back on the server" },
    { choice: "deleteHere", label: "Delete them here too" },
  ],
} as const;

export function questions(status: SyncStatus | null, paths: Iterable<string>): Question[] {
  const out: Question[] = [];
  if (status?.folderMissing) out.push({ kind: "folderMissing" });
  if (status?.deletesHeld && status.deletesHeld.count > 0) out.push({ kind: "deletesHeld", ...status.deletesHeld });
  if (status?.incomingDeletesHeld && status.incomingDeletesHeld.count > 0) {
    out.push({ kind: "incomingDeletesHeld", ...status.incomingDeletesHeld });
  }
  if (status?.readOnly) out.push({ kind: "viewOnly", kept: status.keptLocal });
  const copies = conflictCopies(paths);
  if (copies.length > 0 || (status?.conflicts ?? 0) > 0) {
    out.push({ kind: "conflictCopies", copies, recorded: status?.conflicts ?? 0 });
  }
  return out;
}
