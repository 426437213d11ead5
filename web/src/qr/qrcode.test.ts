import jsQR from 'jsqr';
import { qrMatrix, qrSvg, qrVersionFor } from './qrcode';

// A TOTP URI padded to exactly `n` bytes.
function uri(n: number): string {
  const head = 'otpauth://totp/ZorvikPanel%20host.example:alice?secret=JBSWY3DPEHPK3PXP&issuer=';
  return (head + 'x'.repeat(Math.max(0, n - head.length))).slice(0, n);
}

// The matrix as an RGBA image, `scale` pixels a module, with a quiet zone.
function decode(matrix: boolean[][]): string | null {
  const scale = 4;
  const side = (matrix.length + 8) * scale;
  const pixels = new Uint8ClampedArray(side * side * 4).fill(255);
  matrix.forEach((row, r) =>
    row.forEach((on, c) => {
      if (!on) return;
      for (let y = 0; y < scale; y++) {
        for (let x = 0; x < scale; x++) {
          const at = (((r + 4) * scale + y) * side + (c + 4) * scale + x) * 4;
          pixels[at] = pixels[at + 1] = pixels[at + 2] = 0;
        }
      }
    }),
  );
  const found = jsQR(pixels, side, side, { inversionAttempts: 'dontInvert' });
  return found ? found.data : null;
}

// The dark modules named by the squares of the SVG path.
function matrixFromSvg(svg: string, size: number, modules: number): boolean[][] {
  const m = size / (modules + 8);
  const out = Array.from({ length: modules }, () => new Array<boolean>(modules).fill(false));
  const d = /d="([^"]*)"/.exec(svg)![1];
  for (const [, x, y] of d.matchAll(/M([\d.]+) ([\d.]+)/g)) {
    out[Math.round(Number(y) / m) - 4][Math.round(Number(x) / m) - 4] = true;
  }
  return out;
}

describe('qr version choice', () => {
  it.each([
    [1, 1], [14, 1], [15, 2], [26, 2], [27, 3], [42, 3], [43, 4], [62, 4], [63, 5], [84, 5],
    [85, 6], [106, 6], [107, 7], [122, 7], [123, 8], [152, 8], [153, 9], [180, 9],
    [181, 10], [213, 10], [214, 0], [400, 0],
  ])('%i bytes -> version %i', (bytes, version) => {
    expect(qrVersionFor(bytes)).toBe(version);
  });

  it('gives no image for a text that fits no version', () => {
    expect(qrMatrix(uri(214))).toBeNull();
    expect(qrSvg(uri(214), 200)).toBe('');
  });

  it('counts UTF-8 bytes, not characters', () => {
    // 90 two-byte characters are 180 bytes (version 9), 91 are 182.
    expect(qrMatrix('é'.repeat(90))!.length).toBe(4 * 9 + 17);
    expect(qrMatrix('é'.repeat(91))!.length).toBe(4 * 10 + 17);
  });
});

describe('qr encoding', () => {
  it.each([1, 14, 15, 40, 60, 80, 100, 120, 150, 180, 181, 200, 213])(
    'decodes a %i-byte URI back to the same text',
    (n) => {
      const text = uri(n);
      const matrix = qrMatrix(text)!;
      expect(matrix.length).toBe(4 * qrVersionFor(n) + 17);
      expect(decode(matrix)).toBe(text);
    },
  );

  it('decodes non-ASCII text as UTF-8', () => {
    const text = 'otpauth://totp/Zörvik:ålice?secret=ABC';
    expect(decode(qrMatrix(text)!)).toBe(text);
  });

  it('renders every dark module as one square with a four-module quiet zone', () => {
    for (const n of [20, 120, 213]) {
      const text = uri(n);
      const matrix = qrMatrix(text)!;
      const svg = qrSvg(text, 200);
      expect(svg).toContain('width="200" height="200"');
      expect(svg).toContain('<rect width="200" height="200" fill="#fff"/>');
      expect(matrixFromSvg(svg, 200, matrix.length)).toEqual(matrix);
    }
  });

  it('draws the same image on every render', () => {
    const text = uri(90);
    expect(qrSvg(text, 200)).toBe(qrSvg(text, 200));
  });
});
