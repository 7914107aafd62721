import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

const ics = (over) =>
  [
    'BEGIN:VCALENDAR',
    'VERSION:2.0',
    'PRODID:-//test//EN',
    'BEGIN:VEVENT',
    'UID:0b7c5a3e-9f1d-4c21-a2a8-1f7d2c9e6b10',
    over.summary ?? 'SUMMARY:Dentist\\, check-up',
    over.start ?? 'DTSTART;TZID=Europe/Lisbon:20261222T093000',
    'DTEND;TZID=Europe/Lisbon:20261222T100000',
    over.location ?? 'LOCATION:Rua do Ouro 12\\, Lisboa',
    // A long line folded as the format folds it, and a quoted parameter holding a colon.
    'ATTENDEE;CN="Lima: Ana";ROLE=REQ-PARTICIPANT:mailto:ana@exa',
    ' mple.org',
    ...(over.more ?? []),
    'BEGIN:VALARM',
    'ACTION:DISPLAY',
    'DESCRIPTION:Reminder',
    'TRIGGER:-PT15M',
    'END:VALARM',
    'END:VEVENT',
    'END:VCALENDAR',
    '',
  ].join('\r\n');

test('two versions of an event are compared as the fields a person reads', async () => {
  const { compareRecords, recordTitle, recordKind } = await load('notes/conflicts.ts');
  assert.equal(recordKind('Calendar/Home/0b7c5a3e (conflict from laptop 2026-12-22 0930).ics'), 'event');
  assert.equal(recordKind('Contacts/Friends/ana.VCF'), 'contact');
  assert.equal(recordKind('Notes/Plan.md'), null);
  const mine = ics({ more: ['ATTENDEE:mailto:bruno@example.org'] });
  const theirs = ics({ start: 'DTSTART:20261222T110000Z', location: 'LOCATION:Clínica Sorriso' });
  assert.equal(recordTitle('event', mine), 'Dentist, check-up');
  const rows = Object.fromEntries(compareRecords('event', mine, theirs).map((r) => [r.label, r]));
  assert.deepEqual(Object.keys(rows), ['Title', 'Starts', 'Ends', 'Place', 'People']);
  assert.deepEqual(rows.Title, {
    label: 'Title',
    mine: 'Dentist, check-up',
    theirs: 'Dentist, check-up',
    differs: false,
  });
  assert.equal(rows.Starts.mine, '2026-12-22 09:30 (Europe/Lisbon)');
  assert.equal(rows.Starts.theirs, '2026-12-22 11:00 UTC');
  assert.equal(rows.Ends.differs, false);
  assert.equal(rows.Place.mine, 'Rua do Ouro 12, Lisboa');
  assert.equal(rows.Place.theirs, 'Clínica Sorriso');
  assert.equal(rows.People.mine, 'Lima: Ana <ana@example.org>\nbruno@example.org');
  assert.equal(rows.People.theirs, 'Lima: Ana <ana@example.org>');
  // The alarm's own description is not the event's notes, and no line of file text shows.
  for (const r of Object.values(rows)) assert.doesNotMatch(r.mine + r.theirs, /Reminder|BEGIN|<<<<<<<|UID/);
  // A recurrence reads as the event dialog words it.
  const weekly = Object.fromEntries(
    compareRecords('event', ics({ more: ['RRULE:FREQ=WEEKLY'] }), theirs).map((r) => [r.label, r]),
  );
  assert.deepEqual([weekly.Repeats.mine, weekly.Repeats.theirs], ['Every week', '']);
});

test('two versions of a card are compared by name, numbers and addresses', async () => {
  const { compareRecords, recordTitle } = await load('notes/conflicts.ts');
  const card = (extra) =>
    [
      'BEGIN:VCARD',
      'VERSION:3.0',
      'UID:ana-lima',
      'FN:Ana Lima',
      'N:Lima;Ana;;;',
      'ORG:Lima & Filhos;Lisboa',
      ...extra,
      'END:VCARD',
      '',
    ].join('\r\n');
  const mine = card([
    'TEL;TYPE=CELL:+351 912 000 111',
    'EMAIL:ana@example.org',
    'ADR;TYPE=home:;;Rua do Ouro 12;Lisboa;;1100-060;Portugal',
  ]);
  const theirs = card([
    'TEL;TYPE=CELL:+351 912 000 222',
    'TEL;TYPE=work:+351 21 000 0000',
    'EMAIL:ana@example.org',
    'NOTE:Met at the fair\\nin May',
  ]);
  assert.equal(recordTitle('contact', theirs), 'Ana Lima');
  const rows = compareRecords('contact', mine, theirs).map((r) => [r.label, r.mine, r.theirs, r.differs]);
  assert.deepEqual(rows, [
    ['Name', 'Ana Lima', 'Ana Lima', false],
    ['Organisation', 'Lima & Filhos, Lisboa', 'Lima & Filhos, Lisboa', false],
    ['Numbers', '+351 912 000 111 (cell)', '+351 912 000 222 (cell)\n+351 21 000 0000 (work)', true],
    ['Addresses', 'ana@example.org', 'ana@example.org', false],
    ['Postal addresses', 'Rua do Ouro 12, Lisboa, 1100-060, Portugal', '', true],
    ['Notes', '', 'Met at the fair\nin May', true],
  ]);
});

test('pages the server merged are asked about until seen, the latest first', async () => {
  const { questions, mergedKey } = await load('notes/conflicts.ts');
  const status = {
    state: 'synced',
    conflicts: 0,
    pending: 0,
    readOnly: false,
    wipe: false,
    folderMissing: false,
    keptLocal: 0,
    merged: [
      { path: 'Plan.md', rev: 4 },
      { path: 'Trips/Lisbon.md', rev: 9 },
    ],
  };
  const merged = (seen) => questions(status, [], seen).filter((q) => q.kind === 'merged');
  assert.deepEqual(merged(), [
    {
      kind: 'merged',
      pages: [
        { path: 'Trips/Lisbon.md', rev: 9 },
        { path: 'Plan.md', rev: 4 },
      ],
    },
  ]);
  const seen = new Set([mergedKey('V', { path: 'Plan.md', rev: 4 })]);
  assert.deepEqual(merged((m) => seen.has(mergedKey('V', m)))[0].pages, [{ path: 'Trips/Lisbon.md', rev: 9 }]);
  // The same page merged again later is a new merge to tell.
  assert.equal(seen.has(mergedKey('V', { path: 'Plan.md', rev: 7 })), false);
  seen.add(mergedKey('V', { path: 'Trips/Lisbon.md', rev: 9 }));
  assert.deepEqual(
    merged((m) => seen.has(mergedKey('V', m))),
    [],
  );
  assert.deepEqual(questions({ ...status, merged: undefined }, []), []);
});

test("only the copies the sync recorded making are offered as this device's; look-alikes are named apart", async () => {
  const { questions } = await load('notes/conflicts.ts');
  const made = 'Photos/cat (conflict from bravo 2026-03-01 0815).png';
  const lookAlike = 'Budget (conflict from alpha 2026-03-02 0930).md';
  const paths = ['Budget.md', lookAlike, 'Photos/cat.png', made, 'Notes (conflict from me).md'];
  const status = {
    state: 'conflict',
    conflicts: 1,
    pending: 0,
    readOnly: false,
    wipe: false,
    folderMissing: false,
    keptLocal: 0,
    conflictCopies: [made],
  };
  const kinds = (qs) => qs.map((q) => [q.kind, q.copies?.map((c) => c.path), q.recorded]);
  assert.deepEqual(kinds(questions(status, paths)), [
    ['conflictCopies', [made], 1],
    ['namedLikeCopies', [lookAlike], undefined],
  ]);
  const [, named] = questions(status, paths);
  assert.deepEqual(named.copies[0], {
    path: lookAlike,
    original: 'Budget.md',
    source: 'alpha',
    when: '2026-03-02 0930',
  });
  // Before the status is read, or once the records are dismissed, no file counts as made here.
  for (const s of [null, { ...status, conflicts: 0, state: 'synced', conflictCopies: undefined }]) {
    assert.deepEqual(kinds(questions(s, paths)), [['namedLikeCopies', [lookAlike, made], undefined]]);
  }
});
