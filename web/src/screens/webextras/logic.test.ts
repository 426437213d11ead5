import { phpChoices, phpEdit, phpShown, rangeText, type PHPSetting } from './logic';

describe('PHP setting controls', () => {
  const unset: PHPSetting = { key: 'memory_limit', type: 'text', default: '128M', current: '128M', set: false };
  const custom: PHPSetting = { ...unset, current: '1G', set: true };

  it.each([
    ['an unset setting shows blank, not its default', unset, {}, ''],
    ['an override shows its value', custom, {}, '1G'],
    ['an edit wins over the override', custom, { memory_limit: '2G' }, '2G'],
    ['an emptied control shows blank', custom, { memory_limit: null }, ''],
    ['an edit of another setting does not count', custom, { post_max_size: '8M' }, '1G'],
  ] as const)('%s', (_what, s, edits, shown) => {
    expect(phpShown(s, edits)).toBe(shown);
  });

  it('collects an emptied control as null, any other text as typed', () => {
    const edits = phpEdit(phpEdit({}, 'a', ' 5 '), 'b', '');
    expect(edits).toEqual({ a: ' 5 ', b: null });
    // A setting named like an object property is an ordinary edit.
    expect(phpShown({ key: 'constructor', set: false }, {})).toBe('');
  });

  it.each([
    ['bool', { key: 'x', type: 'bool' }, '', ['', 'On', 'Off']],
    ['list with labels', { key: 'x', type: 'list', values: { a: 'Alpha', b: '' } }, 'a', ['', 'a', 'b']],
    ['a stored value the template lacks', { key: 'x', type: 'bool' }, 'on', ['', 'On', 'Off', 'on']],
  ] as const)('offers the choices of %s, the default first', (_what, s, shown, values) => {
    const choices = phpChoices(s as PHPSetting, shown);
    expect(choices.map((c) => c.value)).toEqual(values);
    expect(choices[0].label).toBe('(default)');
  });

  it('labels list choices, a choice without label by its value', () => {
    const s: PHPSetting = { key: 'x', type: 'list', values: { a: 'Alpha', b: '' } };
    expect(phpChoices(s, '').map((c) => c.label)).toEqual(['(default)', 'Alpha', 'b']);
  });

  it.each([
    [[0, 3600], '0 – 3600'],
    [[1, 2, 3], ''],
    [null, ''],
    [undefined, ''],
  ] as const)('gives the range %j the placeholder %j', (range, text) => {
    expect(rangeText(range as number[] | null | undefined)).toBe(text);
  });
});
