// Random passwords for new accounts, mailboxes and the like.

// 56 characters: no 0, 1, l, o, I or O, which read alike.
export const PASSWORD_ALPHABET = 'abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789';

// The alphabet's three classes: every generated password holds one of each,
// so it passes the server's policy whether or not `Difficult` is set.
const LOWER = 'abcdefghijkmnpqrstuvwxyz';
const UPPER = 'ABCDEFGHJKLMNPQRSTUVWXYZ';
const DIGITS = '23456789';

// The server's rules for a new password, as its replies send them.
export interface PasswordPolicy {
  MinLength: number;
  Difficult: boolean;
}

// The server takes at most 256 bytes; a minimum of zero or less means 6.
const MAX_LENGTH = 256;
const DEFAULT_MIN = 6;

// Fills `buf` with random bytes; the browser's cryptographic source by default.
export type RandomSource = (buf: Uint8Array) => void;

const cryptoSource: RandomSource = (buf) => {
  crypto.getRandomValues(buf);
};

// Hands out uniform integers below n (n <= 256) from one random byte each:
// bytes at or above the largest multiple of n are drawn again, as taking them
// modulo n would favour the smallest values.
function uniform(random: RandomSource) {
  const pool = new Uint8Array(64);
  let used = pool.length;
  return (n: number): number => {
    const limit = 256 - (256 % n);
    for (;;) {
      if (used === pool.length) {
        random(pool);
        used = 0;
      }
      const b = pool[used++];
      if (b < limit) return b % n;
    }
  };
}

// The length a password for `policy` gets: at least `n` and at least the
// policy's minimum, never over what the server takes.
export function passwordLength(n: number, policy?: PasswordPolicy | null): number {
  const min = policy && policy.MinLength > 0 ? policy.MinLength : DEFAULT_MIN;
  return Math.min(MAX_LENGTH, Math.max(n, min));
}

// A password of passwordLength(n, policy) characters of the alphabet that
// holds an upper-case letter, a lower-case letter and a digit: one of each is
// drawn first, the rest from the whole alphabet, and the lot shuffled, each
// character and position uniformly chosen.
export function generatePassword(
  n = 14,
  policy?: PasswordPolicy | null,
  random: RandomSource = cryptoSource,
): string {
  const next = uniform(random);
  const length = passwordLength(n, policy);
  const chars = [LOWER, UPPER, DIGITS].map((set) => set[next(set.length)]);
  while (chars.length < length) chars.push(PASSWORD_ALPHABET[next(PASSWORD_ALPHABET.length)]);
  for (let i = chars.length - 1; i > 0; i--) {
    const j = next(i + 1);
    [chars[i], chars[j]] = [chars[j], chars[i]];
  }
  return chars.join('');
}
