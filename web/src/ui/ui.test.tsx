import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { PASSWORD_ALPHABET } from '../password';
import { LimitsTable, UsageMeter, usagePercent } from './meter';
import { PasswordField } from './password-field';

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
});

describe('usage meter', () => {
  it.each([
    [50, 100, 50],
    [150, 100, 100],
    [1, 'unlimited', null],
    [1, 0, null],
    [1, -5, null],
    [1, undefined, null],
  ])('used %s of %s is %s %%', (used, limit, want) => {
    expect(usagePercent(used, limit)).toBe(want);
  });

  it.each([
    [79, 100, 'meter', '79 of 100'],
    [80, 100, 'meter warn', '80 of 100'],
    [100, 100, 'meter over', '100 of 100'],
    [2048, 'unlimited', 'meter', '2 GB unlimited'],
  ])('shows %s of %s as "%s" with "%s"', (used, limit, cls, text) => {
    const unit = limit === 'unlimited' ? 'MB' : undefined;
    render(<UsageMeter used={used} limit={limit} unit={unit} />, root);
    const meter = root.firstElementChild!;
    expect(meter.className).toBe(cls);
    expect(meter.querySelector('.meter-text')!.textContent).toBe(text);
  });

  it('lists the resources the limits hold, in the fixed order, with sizes for MB', () => {
    render(<LimitsTable limits={{ nemails: 10, quota: 2048, bandwidth: 'unlimited', other: 1 }} />, root);
    const rows = [...root.querySelectorAll('tbody tr')].map((tr) =>
      [...tr.children].map((c) => c.textContent),
    );
    expect(rows).toEqual([
      ['Bandwidth', 'unlimited'],
      ['Disk space', '2 GB'],
      ['Email accounts', '10'],
    ]);
    expect([...root.querySelectorAll('thead th')].map((th) => th.textContent)).toEqual(['Resource', 'Limit']);
  });
});

describe('password field', () => {
  it('generates a password of the asked length and shows it', async () => {
    let value = '';
    const show = (len?: number) =>
      render(<PasswordField label="Password" value={value} length={len} onInput={(v) => (value = v)} />, root);
    show(16);
    const input = root.querySelector('input')!;
    expect(input.type).toBe('password');
    expect(root.querySelector('label')!.textContent).toBe('Password');
    const generate = [...root.querySelectorAll('button')].find((b) => b.textContent === 'Generate')!;
    await act(() => generate.click());
    expect(value).toHaveLength(16);
    for (const c of value) expect(PASSWORD_ALPHABET).toContain(c);
    show(16);
    expect(input.type).toBe('text');
    expect(input.value).toBe(value);
  });

  it.each([
    ['a stated policy', { policy: { MinLength: 20, Difficult: true } }, 20, true],
    ['a policy only met', { generateFor: { MinLength: 18, Difficult: true } }, 18, false],
    ['the stated one before the met one', { policy: { MinLength: 8, Difficult: true }, generateFor: { MinLength: 30, Difficult: true } }, 14, true],
  ])('generates for %s', async (_name, props, want, hinted) => {
    let value = '';
    render(<PasswordField label="Password" value="" onInput={(v) => (value = v)} {...props} />, root);
    expect(root.querySelector('.field-hint') !== null).toBe(hinted);
    const generate = [...root.querySelectorAll('button')].find((b) => b.textContent === 'Generate')!;
    await act(() => generate.click());
    expect(value).toHaveLength(want);
    expect(value).toMatch(/^(?=.*[A-Z])(?=.*[a-z])(?=.*[0-9])/);
  });

  it('states the policy beside the label, outside it', () => {
    render(
      <PasswordField label="Password" value="" onInput={() => {}} policy={{ MinLength: 12, Difficult: true }} />,
      root,
    );
    expect(root.querySelector('label')!.textContent).toBe('Password');
    expect(root.querySelector('.field-hint')!.textContent).toBe(
      ' · at least 12 characters, with upper, lower and digits',
    );
  });
});
