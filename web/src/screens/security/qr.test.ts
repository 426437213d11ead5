import jsQR from 'jsqr';
import { qrMatrix, qrSvg } from './qr';

// A TOTP URI padded to exactly `n` bytes.
function uri(n: number): string {
  const head = 'otpauth://totp/ZorvikPanel%20host.example:alice?secret=JBSWY3DPEHPK3PXP&issuer=';
  return (head + 'x'.repeat(Math.max(0, n - head.length))).slice(0, n);
}

// The matrix as an RGBA image, `scale` pixels a module, with a quiet zone,
// read back by an independent decoder.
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

describe('qr encoding', () => {
  it.each([1, 14, 15, 40, 60, 80, 100, 120, 150, 180, 181, 200, 213, 214, 400])(
    'decodes a %i-byte URI back to the same text',
    (n) => {
      const text = uri(n);
      const matrix = qrMatrix(text)!;
      // A square of 4 * version + 17 modules.
      expect(matrix.length % 4).toBe(1);
      expect(matrix.every((row) => row.length === matrix.length)).toBe(true);
      expect(decode(matrix)).toBe(text);
    },
  );

  it('decodes the set-up URI the panel hands out', () => {
    const text =
      'otpauth://totp/ZorvikPanel:alice?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP' +
      '&issuer=ZorvikPanel&algorithm=SHA1&digits=6&period=30';
    expect(decode(qrMatrix(text)!)).toBe(text);
  });

  it('decodes non-ASCII text as UTF-8', () => {
    const text = 'otpauth://totp/Zörvik:ålice?secret=ABC';
    expect(decode(qrMatrix(text)!)).toBe(text);
  });

  it('gives no image for a text too long for any QR code', () => {
    expect(qrMatrix(uri(4000))).toBeNull();
    expect(qrSvg(uri(4000), 200)).toBe('');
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
