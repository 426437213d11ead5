import { describe, expect, it } from 'vitest';
import { generatePassword, PASSWORD_ALPHABET, passwordLength, type PasswordPolicy } from './password';

// A random source that hands out `bytes` in order (then zeros) and records
// each request.
function scripted(bytes: number[]) {
  const asked: number[] = [];
  let next = 0;
  const source = (buf: Uint8Array) => {
    asked.push(buf.length);
    for (let i = 0; i < buf.length; i++) buf[i] = next < bytes.length ? bytes[next++] : 0;
  };
  return { source, asked };
}

// The server's check of a new password (upper, lower and digit by Unicode
// category when Difficult), as the policy it reports states it.
function refusal(p: string, policy: PasswordPolicy): string | null {
  const min = policy.MinLength > 0 ? policy.MinLength : 6;
  if (p.length < min) return 'password is too short';
  if (p.length > 256 || /[\n\r\0:]/.test(p)) return 'password contains characters that are not allowed';
  if (policy.Difficult && !(/\p{Lu}/u.test(p) && /\p{Ll}/u.test(p) && /\p{Nd}/u.test(p))) {
    return 'password must contain upper-case, lower-case and numeric characters';
  }
  return null;
}

describe('generatePassword', () => {
  it('has the 56-character alphabet without look-alikes', () => {
    expect(PASSWORD_ALPHABET).toHaveLength(56);
    expect(new Set(PASSWORD_ALPHABET).size).toBe(56);
    expect(PASSWORD_ALPHABET).not.toMatch(/[01loIO]/);
  });

  it.each([
    [14, null, 14],
    [16, { MinLength: 8, Difficult: true }, 16],
    [14, { MinLength: 20, Difficult: true }, 20],
    [14, { MinLength: 0, Difficult: false }, 14],
    [4, { MinLength: -3, Difficult: false }, 6],
    [14, { MinLength: 1000, Difficult: true }, 256],
  ])('length %i under %o is %i', (n, policy, want) => {
    expect(passwordLength(n, policy)).toBe(want);
  });

  it.each([
    ['the default policy', 14, { MinLength: 6, Difficult: true }],
    ['a long minimum', 14, { MinLength: 24, Difficult: true }],
    ['a database user', 16, { MinLength: 8, Difficult: false }],
    ['no policy known', 14, null],
  ])('1,000 drawn from the crypto source all pass %s', (_name, n, policy) => {
    // Without a known policy the server's default is what must pass.
    const check = policy ?? { MinLength: 6, Difficult: true };
    for (let round = 0; round < 1000; round++) {
      const p = generatePassword(n, policy);
      expect(p).toHaveLength(passwordLength(n, policy));
      expect([...p].every((c) => PASSWORD_ALPHABET.includes(c))).toBe(true);
      expect(refusal(p, check)).toBeNull();
    }
  });

  it('holds every class even when the source favours one', () => {
    // All-zero bytes would give only "a" from the whole alphabet.
    const p = generatePassword(14, null, scripted([]).source);
    expect(p).toMatch(/[a-z]/);
    expect(p).toMatch(/[A-Z]/);
    expect(p).toMatch(/[2-9]/);
    expect(refusal(p, { MinLength: 14, Difficult: true })).toBeNull();
  });

  it('draws bytes that would bias a class again instead of using them', () => {
    // The lower-case class has 24 characters: 240 and above (240 % 24 = 0)
    // are drawn again, so the first kept byte is 5, "f"; the zeros after it
    // give "a", "A" and "2" only.
    const { source, asked } = scripted([240, 255, 5]);
    const p = generatePassword(6, null, source);
    expect([...p].sort().join('')).toBe('2Aaaaf');
    expect(asked).toEqual([64]);
  });

  it('spreads characters and positions evenly', () => {
    // Over 2,000 passwords of 14 the digits' share of positions 0 and 13 is
    // near that of any other: the guaranteed digit is not left at one place.
    const at = new Array(14).fill(0);
    const seen = new Set<string>();
    for (let round = 0; round < 2000; round++) {
      const p = generatePassword(14);
      [...p].forEach((c, i) => {
        if (/[2-9]/.test(c)) at[i]++;
        seen.add(c);
      });
    }
    expect(seen.size).toBe(56);
    const mean = at.reduce((a, b) => a + b, 0) / at.length;
    for (const count of at) expect(Math.abs(count - mean)).toBeLessThan(mean * 0.35);
  });
});
