import { describe, expect, it } from 'vitest';
import { generatePassword, PASSWORD_ALPHABET } from './password';

// A random source that hands out `bytes` in order and records each request.
function scripted(bytes: number[]) {
  const asked: number[] = [];
  let next = 0;
  const source = (buf: Uint8Array) => {
    asked.push(buf.length);
    for (let i = 0; i < buf.length; i++) buf[i] = bytes[next++];
  };
  return { source, asked };
}

describe('generatePassword', () => {
  it('has the 56-character alphabet without look-alikes', () => {
    expect(PASSWORD_ALPHABET).toHaveLength(56);
    expect(new Set(PASSWORD_ALPHABET).size).toBe(56);
    expect(PASSWORD_ALPHABET).not.toMatch(/[01loIO]/);
  });

  it.each([
    [undefined, 14],
    [14, 14],
    [16, 16],
  ])('draws from the crypto source: length %s gives %i characters of the alphabet', (n, want) => {
    for (let round = 0; round < 20; round++) {
      const p = generatePassword(n);
      expect(p).toHaveLength(want);
      for (const c of p) expect(PASSWORD_ALPHABET).toContain(c);
    }
  });

  it('maps a byte by its value modulo 56', () => {
    const { source } = scripted([0, 55, 56, 111, 112, 223]);
    expect(generatePassword(6, source)).toBe(
      [0, 55, 0, 55, 0, 55].map((i) => PASSWORD_ALPHABET[i]).join(''),
    );
  });

  it('draws bytes of 224 and above again instead of using them', () => {
    // 224 % 56 and 255 % 56 would be 0 and 31: a plain modulo favours the first 32.
    const { source, asked } = scripted([224, 1, 255, 2, 250, 3, 240, 4]);
    expect(generatePassword(4, source)).toBe('bcde');
    expect(asked).toEqual([4, 2, 1, 1]);
  });
});
