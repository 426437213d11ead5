import { describe, expect, it } from 'vitest';
import { fmtDate, fmtDateTime, fmtLimit, fmtNumber, fmtSizeBytes, fmtSizeMB } from './format';

// The test run sets TZ=UTC (vite.config.ts), so times print as UTC.
describe('formats', () => {
  it.each([
    ['fmtNumber', () => fmtNumber(1234567), '1,234,567'],
    ['fmtNumber', () => fmtNumber(0), '0'],
    ['fmtNumber', () => fmtNumber(1234.56), '1,234.6'],
    ['fmtNumber', () => fmtNumber(2.25, 2), '2.25'],
    ['fmtNumber', () => fmtNumber(Number.NaN), '—'],
    ['fmtNumber', () => fmtNumber(Infinity), '—'],
    ['fmtNumber', () => fmtNumber('12'), '—'],
    ['fmtNumber', () => fmtNumber(undefined), '—'],
    ['fmtLimit', () => fmtLimit(undefined), '—'],
    ['fmtLimit', () => fmtLimit(null), '—'],
    ['fmtLimit', () => fmtLimit('unlimited', 'MB'), 'unlimited'],
    ['fmtLimit', () => fmtLimit(5000, 'MB'), '5,000 MB'],
    ['fmtLimit', () => fmtLimit(10), '10'],
    ['fmtLimit', () => fmtLimit(0), '0'],
    ['fmtSizeMB', () => fmtSizeMB(512.25), '512.3 MB'],
    ['fmtSizeMB', () => fmtSizeMB(1023), '1,023 MB'],
    ['fmtSizeMB', () => fmtSizeMB(1024), '1 GB'],
    ['fmtSizeMB', () => fmtSizeMB(1536), '1.5 GB'],
    ['fmtSizeMB', () => fmtSizeMB(1048575), '1,024 GB'],
    ['fmtSizeMB', () => fmtSizeMB(1048576), '1 TB'],
    ['fmtSizeMB', () => fmtSizeMB(3 * 1048576 + 1048576 / 3), '3.33 TB'],
    ['fmtSizeMB', () => fmtSizeMB('x'), '—'],
    ['fmtSizeBytes', () => fmtSizeBytes(0), '0 B'],
    ['fmtSizeBytes', () => fmtSizeBytes(1023), '1,023 B'],
    ['fmtSizeBytes', () => fmtSizeBytes(1536), '2 KB'],
    ['fmtSizeBytes', () => fmtSizeBytes(2 ** 20), '1.0 MB'],
    ['fmtSizeBytes', () => fmtSizeBytes(1.25 * 2 ** 30), '1.25 GB'],
    ['fmtSizeBytes', () => fmtSizeBytes(2 ** 30), '1.00 GB'],
    ['fmtDate', () => fmtDate('2026-11-05T10:07:18Z'), '05 Nov 2026'],
    ['fmtDate', () => fmtDate(''), '—'],
    ['fmtDate', () => fmtDate('yesterday'), '—'],
    ['fmtDate', () => fmtDate('0001-01-01T00:00:00Z'), '—'],
    ['fmtDate', () => fmtDate('1970-12-31T12:00:00Z'), '—'],
    ['fmtDate', () => fmtDate('1971-01-01T12:00:00Z'), '01 Jan 1971'],
    ['fmtDateTime', () => fmtDateTime('2026-11-05T18:07:18Z'), '5 Nov 2026, 18:07'],
    ['fmtDateTime', () => fmtDateTime(undefined), '—'],
    ['fmtDateTime', () => fmtDateTime('0001-01-01T00:00:00Z'), '—'],
  ])('%s %#', (_fn, got, want) => {
    expect(got()).toBe(want);
  });
});
