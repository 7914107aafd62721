import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

test('direction controls in a name are drawn as visible marks and nothing else changes', async () => {
  const { visibleName, hasDirectionControls } = await load('names.ts');
  const cases = [
    ['report\u202Etxt.exe', 'report[U+202E]txt.exe'],
    ['\u00e9\u202Egnp.md', '\u00e9[U+202E]gnp.md'],
    ['a\u202Ab\u202Bc\u202Cd\u202De', 'a[U+202A]b[U+202B]c[U+202C]d[U+202D]e'],
    ['\u2066x\u2067y\u2068z\u2069', '[U+2066]x[U+2067]y[U+2068]z[U+2069]'],
    ['olga@\u202elivE', 'olga@[U+202E]livE'],
    ['a\u200eb\u200fc\u061cd', 'a[U+200E]b[U+200F]c[U+061C]d'],
    // Right-to-left script and joiners are names, not tricks.
    ['\u05e9\u05dc\u05d5\u05dd.md', '\u05e9\u05dc\u05d5\u05dd.md'],
    ['caf\u00e9 \u200d notes/Plan.md', 'caf\u00e9 \u200d notes/Plan.md'],
  ];
  for (const [name, shown] of cases) {
    assert.equal(visibleName(name), shown);
    assert.equal(hasDirectionControls(name), name !== shown);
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
