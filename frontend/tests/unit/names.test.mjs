import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

test('direction controls and marks that draw as nothing are drawn as visible marks, and nothing else changes', async () => {
  const { visibleName, hasDirectionControls } = await load('names.ts');
  const cases = [
    ['report\u202Etxt.exe', 'report[U+202E]txt.exe'],
    ['\u00e9\u202Egnp.md', '\u00e9[U+202E]gnp.md'],
    ['a\u202Ab\u202Bc\u202Cd\u202De', 'a[U+202A]b[U+202B]c[U+202C]d[U+202D]e'],
    ['\u2066x\u2067y\u2068z\u2069', '[U+2066]x[U+2067]y[U+2068]z[U+2069]'],
    ['olga@\u202elivE', 'olga@[U+202E]livE'],
    ['a\u200eb\u200fc\u061cd', 'a[U+200E]b[U+200F]c[U+061C]d'],
    // Marks that draw as nothing: each would make a look-alike of the name without it.
    ['alice\u200b', 'alice[U+200B]'],
    ['al\u200cice', 'al[U+200C]ice'],
    ['caf\u00e9 \u200d notes/Plan.md', 'caf\u00e9 [U+200D] notes/Plan.md'],
    ['\ufeffbob\u2060', '[U+FEFF]bob[U+2060]'],
    ['ali\u00adce', 'ali[U+00AD]ce'],
    // A joiner beside an emoji that it does not join to another still hides.
    ['\u{1F600}\u200dalice', '\u{1F600}[U+200D]alice'],
    // Right-to-left script and joiners where a script writes them are names, not tricks:
    // Hebrew, a Devanagari half form (virama then ZWJ), Persian's ZWNJ between letters, a
    // Malayalam chillu, and emoji sequences (a family, a flag, a skin tone).
    ['\u05e9\u05dc\u05d5\u05dd.md', '\u05e9\u05dc\u05d5\u05dd.md'],
    ['\u0915\u094d\u200d\u0937', '\u0915\u094d\u200d\u0937'],
    ['\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645', '\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645'],
    ['\u0d28\u0d4d\u200d', '\u0d28\u0d4d\u200d'],
    ['\u{1F468}\u200d\u{1F469}\u200d\u{1F467}', '\u{1F468}\u200d\u{1F469}\u200d\u{1F467}'],
    ['\u{1F3F3}\ufe0f\u200d\u{1F308}', '\u{1F3F3}\ufe0f\u200d\u{1F308}'],
    ['\u{1F469}\u{1F3FD}\u200d\u{1F4BB}', '\u{1F469}\u{1F3FD}\u200d\u{1F4BB}'],
  ];
  for (const [name, shown] of cases) {
    assert.equal(visibleName(name), shown);
    assert.equal(hasDirectionControls(name), /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/.test(name));
  }
});

test('a user id shows its name, with its tricks made visible', async () => {
  const { userName } = await load('names.ts');
  const cases = [
    ['alice@01HZX3Q7ABCDEFGHJKMNPQRSTV', 'alice'],
    ['olga@\u202elivE@01HZX3Q7ABCDEFGHJKMNPQRSTV', 'olga@[U+202E]livE'],
    ['noserver', 'noserver'],
    ['@01HZX', '@01HZX'],
  ];
  for (const [user, shown] of cases) assert.equal(userName(user), shown);
  const { personName } = await load('messages/model.ts');
  assert.equal(personName('bob@S', [{ user: 'bob@S', name: 'Bob \u202eyekcoh' }]), 'Bob [U+202E]yekcoh');
});
