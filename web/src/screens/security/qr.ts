// The QR code of the two-step set-up URI, drawn from the matrix of the
// maintained encoder (@paulmillr/qr: error correction level M, the smallest
// version and the best mask for the text). The encoder is deterministic, so
// a text gives the same image on every render.
import { h } from 'preact';
import encodeQR from '@paulmillr/qr';

/** The dark modules of `text` (no quiet zone); null when it is too long. */
export function qrMatrix(text: string): boolean[][] | null {
  try {
    return encodeQR(text, 'raw', { ecc: 'medium', encoding: 'byte', border: 0 });
  } catch {
    return null;
  }
}

function num(v: number): string {
  return String(Math.round(v * 1000) / 1000);
}

/**
 * An SVG image of `size` x `size` pixels with a quiet zone of four modules;
 * '' when the text is too long for a QR code.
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
