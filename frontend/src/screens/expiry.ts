// When an offer ends, as a person reads it: the local date and time, and how long is left.

// The program writes nanoseconds; not every engine parses more than milliseconds.
export function parseInstant(at: string): Date | null {
  const d = new Date(at.replace(/(\.\d{3})\d+/, '$1'));
  return Number.isNaN(d.getTime()) ? null : d;
}

const stamp = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

// An instant as a person reads it: the local date and time.
export function localTime(at: string): string {
  const d = parseInstant(at);
  return d ? stamp.format(d) : at;
}

export function validUntil(at: string, now: Date = new Date()): string {
  const d = parseInstant(at);
  if (!d) return `Valid until ${at}.`;
  const minutes = Math.round((d.getTime() - now.getTime()) / 60_000);
  const left =
    minutes <= 0 ? 'expired' : minutes === 1 ? 'in 1 minute' : minutes < 120 ? `in ${minutes} minutes` : null;
  return `Valid until ${stamp.format(d)}${left ? ` (${left})` : ''}.`;
}
