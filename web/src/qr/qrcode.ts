// A small QR Code encoder for the two-step set-up URI: byte mode, error
// correction level M, versions 1 to 10 and mask pattern 0 only. Fixed
// choices keep the image of a text the same on every render.
import { h } from 'preact';

// Level-M figures per version (index 0 = version 1).
const TOTAL = [26, 44, 70, 100, 134, 172, 196, 242, 292, 346];
const EC = [10, 16, 26, 36, 48, 64, 72, 88, 110, 130];
const BLOCKS = [1, 1, 1, 2, 2, 4, 4, 4, 5, 5];
const ALIGN: number[][] = [
  [], [6, 18], [6, 22], [6, 26], [6, 30], [6, 34],
  [6, 22, 38], [6, 24, 42], [6, 26, 46], [6, 28, 50],
];
// Level M with mask 0, BCH-coded and masked already.
const FORMAT_WORD = 0x5412;
const VERSION_GENERATOR = 0x1f25;
const MAX_VERSION = 10;

// GF(256) over x^8 + x^4 + x^3 + x^2 + 1.
const EXP = new Uint8Array(512);
const LOG = new Uint8Array(256);
{
  let x = 1;
  for (let i = 0; i < 255; i++) {
    EXP[i] = x;
    LOG[x] = i;
    x <<= 1;
    if (x & 0x100) x ^= 0x11d;
  }
  for (let i = 255; i < 512; i++) EXP[i] = EXP[i - 255];
}

function gfMul(a: number, b: number): number {
  return a === 0 || b === 0 ? 0 : EXP[LOG[a] + LOG[b]];
}

// The generator polynomial of the given degree, highest power first
// (the leading 1 included).
function generator(degree: number): number[] {
  let poly = [1];
  for (let i = 0; i < degree; i++) {
    const next = new Array<number>(poly.length + 1).fill(0);
    for (let j = 0; j < poly.length; j++) {
      next[j] ^= poly[j];
      next[j + 1] ^= gfMul(poly[j], EXP[i]);
    }
    poly = next;
  }
  return poly;
}

// The Reed-Solomon remainder of `data` for `degree` error codewords.
function ecCodewords(data: number[], degree: number): number[] {
  const gen = generator(degree);
  const rem = new Array<number>(degree).fill(0);
  for (const b of data) {
    const factor = b ^ rem[0];
    rem.shift();
    rem.push(0);
    for (let j = 0; j < degree; j++) rem[j] ^= gfMul(gen[j + 1], factor);
  }
  return rem;
}

function countBits(version: number): number {
  return version >= 10 ? 16 : 8;
}

/** The smallest version (1-10) holding `byteCount` bytes, or 0 when none does. */
export function qrVersionFor(byteCount: number): number {
  for (let v = 1; v <= MAX_VERSION; v++) {
    const needed = Math.ceil((4 + countBits(v) + 8 * byteCount) / 8);
    if (needed <= TOTAL[v - 1] - EC[v - 1]) return v;
  }
  return 0;
}

// The final codeword sequence: data with terminator and padding, split
// into blocks, each with its error correction, interleaved.
function codewords(bytes: Uint8Array, version: number): number[] {
  const dataCount = TOTAL[version - 1] - EC[version - 1];
  const capacity = dataCount * 8;
  const bits: number[] = [];
  const put = (value: number, n: number) => {
    for (let i = n - 1; i >= 0; i--) bits.push((value >>> i) & 1);
  };
  put(0b0100, 4);
  put(bytes.length, countBits(version));
  for (const b of bytes) put(b, 8);
  for (let i = Math.min(4, capacity - bits.length); i > 0; i--) bits.push(0);
  while (bits.length % 8 !== 0) bits.push(0);
  const data: number[] = [];
  for (let i = 0; i < bits.length; i += 8) {
    let b = 0;
    for (let j = 0; j < 8; j++) b = (b << 1) | bits[i + j];
    data.push(b);
  }
  for (let pad = 0xec; data.length < dataCount; pad ^= 0xec ^ 0x11) data.push(pad);

  const blockCount = BLOCKS[version - 1];
  const ecPerBlock = EC[version - 1] / blockCount;
  const short = Math.floor(dataCount / blockCount);
  const longCount = dataCount % blockCount;
  const dataBlocks: number[][] = [];
  const ecBlocks: number[][] = [];
  for (let b = 0, at = 0; b < blockCount; b++) {
    const len = short + (b >= blockCount - longCount ? 1 : 0);
    const block = data.slice(at, at + len);
    at += len;
    dataBlocks.push(block);
    ecBlocks.push(ecCodewords(block, ecPerBlock));
  }
  const out: number[] = [];
  for (let i = 0; i <= short; i++) {
    for (const block of dataBlocks) if (i < block.length) out.push(block[i]);
  }
  for (let i = 0; i < ecPerBlock; i++) {
    for (const block of ecBlocks) out.push(block[i]);
  }
  return out;
}

/**
 * The module matrix of `text` (true = dark), rows first, without the quiet
 * zone; null when the text does not fit version 10.
 */
export function qrMatrix(text: string): boolean[][] | null {
  const bytes = new TextEncoder().encode(text);
  const version = qrVersionFor(bytes.length);
  if (version === 0) return null;
  const size = 4 * version + 17;
  const dark: boolean[][] = Array.from({ length: size }, () => new Array<boolean>(size).fill(false));
  const fixed: boolean[][] = Array.from({ length: size }, () => new Array<boolean>(size).fill(false));
  const set = (row: number, col: number, on: boolean) => {
    dark[row][col] = on;
    fixed[row][col] = true;
  };

  // Finder patterns with their separators.
  for (const [top, left] of [[0, 0], [0, size - 7], [size - 7, 0]]) {
    for (let r = -1; r <= 7; r++) {
      for (let c = -1; c <= 7; c++) {
        const row = top + r;
        const col = left + c;
        if (row < 0 || row >= size || col < 0 || col >= size) continue;
        const ring = Math.max(Math.abs(r - 3), Math.abs(c - 3));
        set(row, col, ring !== 2 && ring !== 4);
      }
    }
  }
  // Timing patterns.
  for (let i = 8; i < size - 8; i++) {
    set(6, i, i % 2 === 0);
    set(i, 6, i % 2 === 0);
  }
  // Alignment patterns, except where they would overlap a finder.
  const centres = ALIGN[version - 1];
  const last = centres.length - 1;
  centres.forEach((row, i) => {
    centres.forEach((col, j) => {
      if ((i === 0 && j === 0) || (i === 0 && j === last) || (i === last && j === 0)) return;
      for (let r = -2; r <= 2; r++) {
        for (let c = -2; c <= 2; c++) set(row + r, col + c, Math.max(Math.abs(r), Math.abs(c)) !== 1);
      }
    });
  });
  // Format information: around the top-left finder, then split between the
  // row beside the top-right finder and the column beside the bottom-left one.
  const bit = (word: number, i: number) => ((word >>> i) & 1) === 1;
  for (let i = 0; i <= 5; i++) set(i, 8, bit(FORMAT_WORD, i));
  set(7, 8, bit(FORMAT_WORD, 6));
  set(8, 8, bit(FORMAT_WORD, 7));
  set(8, 7, bit(FORMAT_WORD, 8));
  for (let i = 9; i < 15; i++) set(8, 14 - i, bit(FORMAT_WORD, i));
  for (let i = 0; i < 8; i++) set(8, size - 1 - i, bit(FORMAT_WORD, i));
  for (let i = 8; i < 15; i++) set(size - 15 + i, 8, bit(FORMAT_WORD, i));
  set(size - 8, 8, true);
  // Version information, two 6 x 3 blocks.
  if (version >= 7) {
    let rem = version;
    for (let i = 0; i < 12; i++) rem = (rem << 1) ^ ((rem >>> 11) * VERSION_GENERATOR);
    const word = (version << 12) | rem;
    for (let i = 0; i < 18; i++) {
      const a = size - 11 + (i % 3);
      const b = Math.floor(i / 3);
      set(b, a, bit(word, i));
      set(a, b, bit(word, i));
    }
  }

  // Data in the zig-zag of two-column strips from the right, masked with
  // pattern 0; modules left over stay light.
  const words = codewords(bytes, version);
  const total = words.length * 8;
  let n = 0;
  for (let right = size - 1; right >= 1; right -= 2) {
    if (right === 6) right = 5;
    const upward = ((right + 1) & 2) === 0;
    for (let k = 0; k < size; k++) {
      const row = upward ? size - 1 - k : k;
      for (let j = 0; j < 2; j++) {
        const col = right - j;
        if (fixed[row][col] || n >= total) continue;
        const on = ((words[n >>> 3] >>> (7 - (n & 7))) & 1) === 1;
        dark[row][col] = on !== ((row + col) % 2 === 0);
        n++;
      }
    }
  }
  return dark;
}

function num(v: number): string {
  return String(Math.round(v * 1000) / 1000);
}

/**
 * An SVG image of `size` x `size` pixels with a quiet zone of four modules;
 * '' when the text is too long for the encoder.
 */
export function qrSvg(text: string, size: number): string {
  const matrix = qrMatrix(text);
  if (!matrix) return '';
  const module = size / (matrix.length + 8);
  let d = '';
  matrix.forEach((row, r) => {
    row.forEach((on, c) => {
      if (!on) return;
      // Absolute edges, so neighbouring squares share their coordinates.
      const x0 = num((c + 4) * module);
      const y0 = num((r + 4) * module);
      const x1 = num((c + 5) * module);
      const y1 = num((r + 5) * module);
      d += `M${x0} ${y0}H${x1}V${y1}H${x0}Z`;
    });
  });
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" ` +
    `viewBox="0 0 ${size} ${size}" shape-rendering="crispEdges">` +
    `<rect width="${size}" height="${size}" fill="#fff"/><path fill="#000" d="${d}"/></svg>`
  );
}

/** The QR code of `text` as an image; nothing when the text is too long. */
export function QrImage({ text, size }: { text: string; size: number }) {
  const svg = qrSvg(text, size);
  if (!svg) return null;
  return h('img', {
    src: 'data:image/svg+xml,' + encodeURIComponent(svg),
    width: size,
    height: size,
    alt: 'QR code',
  });
}
