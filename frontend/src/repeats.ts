// An event's recurrence as the event dialog offers it and as a person reads it: a rule of
// one frequency (with a count or none) is one of the dialog's choices; any other rule is kept
// as written.

export type Repeat = '' | 'DAILY' | 'WEEKLY' | 'MONTHLY' | 'YEARLY' | 'custom';

export function repeatOf(rrule: string | null | undefined): { repeat: Repeat; count: string; custom: string } {
  if (!rrule) return { repeat: '', count: '', custom: '' };
  const m = /^FREQ=(DAILY|WEEKLY|MONTHLY|YEARLY)(?:;COUNT=(\d+))?$/i.exec(rrule.trim());
  if (m) return { repeat: m[1]!.toUpperCase() as Repeat, count: m[2] ?? '', custom: '' };
  return { repeat: 'custom', count: '', custom: rrule };
}

export function ruleOf(repeat: Repeat, count: string, custom: string): string | null {
  if (!repeat) return null;
  if (repeat === 'custom') return custom.trim() || null;
  const n = Number.parseInt(count, 10);
  return n > 0 ? `FREQ=${repeat};COUNT=${n}` : `FREQ=${repeat}`;
}

const repeatWords: Record<Exclude<Repeat, '' | 'custom'>, string> = {
  DAILY: 'Every day',
  WEEKLY: 'Every week',
  MONTHLY: 'Every month',
  YEARLY: 'Every year',
};

// The words the dialog shows for a rule: "Every week", "Every week, 3 times", or the rule.
export function repeatText(rrule: string | null | undefined): string {
  const r = repeatOf(rrule);
  if (r.repeat === '') return 'Does not repeat';
  if (r.repeat === 'custom') return r.custom;
  const n = Number.parseInt(r.count, 10);
  return n > 0 ? `${repeatWords[r.repeat]}, ${n === 1 ? 'once' : `${n} times`}` : repeatWords[r.repeat];
}
