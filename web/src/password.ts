// Random passwords for new accounts, mailboxes and the like.

// 56 characters: no 0, 1, l, o, I or O, which read alike.
export const PASSWORD_ALPHABET = 'abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789';

// Fills `buf` with random bytes; the browser's cryptographic source by default.
export type RandomSource = (buf: Uint8Array) => void;

const cryptoSource: RandomSource = (buf) => {
  crypto.getRandomValues(buf);
};

// `n` characters, each from one random byte modulo 56. Bytes of 224 and above
// are drawn again: 256 is not a multiple of 56, and taking them would favour
// the first 32 characters.
export function generatePassword(n = 14, random: RandomSource = cryptoSource): string {
  const limit = 224; // 4 × 56
  let out = '';
  while (out.length < n) {
    const buf = new Uint8Array(n - out.length);
    random(buf);
    for (const b of buf) {
      if (b < limit) out += PASSWORD_ALPHABET[b % PASSWORD_ALPHABET.length];
    }
  }
  return out;
}
