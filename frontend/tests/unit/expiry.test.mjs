import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

test("a link's expiry reads as a local date and time with the minutes left", async () => {
  const { validUntil, parseInstant } = await load('screens/expiry.ts');
  // The program's own form, nanoseconds and all.
  const at = '2026-12-20T00:47:16.833180899Z';
  assert.equal(parseInstant(at)?.getTime(), Date.UTC(2026, 11, 20, 0, 47, 16, 833));
  const local = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' }).format(
    new Date(Date.UTC(2026, 11, 20, 0, 47, 16)),
  );
  const cases = [
    [Date.UTC(2026, 11, 20, 0, 37, 16), `Valid until ${local} (in 10 minutes).`],
    [Date.UTC(2026, 11, 20, 0, 46, 20), `Valid until ${local} (in 1 minute).`],
    [Date.UTC(2026, 11, 19, 0, 47, 16), `Valid until ${local}.`],
    [Date.UTC(2026, 11, 20, 1, 0, 0), `Valid until ${local} (expired).`],
  ];
  for (const [now, text] of cases) {
    assert.equal(validUntil(at, new Date(now)), text);
    assert.doesNotMatch(text, /833180899|T00:47/);
  }
  assert.equal(validUntil('soon'), 'Valid until soon.');
});

test('an instant the program wrote reads as a local date and time', async () => {
  const { localTime } = await load('screens/expiry.ts');
  const local = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' }).format(
    new Date(Date.UTC(2026, 11, 29, 2, 50, 1)),
  );
  for (const at of ['2026-12-29T02:50:01.123456789+00:00', '2026-12-29T02:50:01Z', '2026-12-29T02:50:01.5Z']) {
    assert.equal(localTime(at), local, at);
  }
  assert.equal(localTime('never'), 'never');
});
