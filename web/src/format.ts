// Value formats shared by every screen. Anything that is not a value of the
// expected kind shows as "—".

const DASH = '—';

function isNum(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

function grouped(v: number, maxDigits: number, minDigits = 0): string {
  return new Intl.NumberFormat('en-US', {
    minimumFractionDigits: minDigits,
    maximumFractionDigits: maxDigits,
  }).format(v);
}

// US-English grouping; integers as they are, others with at most `digits`
// fraction digits.
export function fmtNumber(v: unknown, digits = 1): string {
  if (!isNum(v)) return DASH;
  return Number.isInteger(v) ? grouped(v, 0) : grouped(v, digits);
}

// A limit: absent "—", "unlimited" as is, else the number and its unit.
export function fmtLimit(v: unknown, unit?: string): string {
  if (v === undefined || v === null || v === '') return DASH;
  if (v === 'unlimited') return 'unlimited';
  const text = isNum(v) ? fmtNumber(v) : String(v);
  return unit ? `${text} ${unit}` : text;
}

// A size given in megabytes.
export function fmtSizeMB(v: unknown): string {
  if (!isNum(v)) return DASH;
  if (Math.abs(v) >= 1048576) return `${grouped(v / 1048576, 2)} TB`;
  if (Math.abs(v) >= 1024) return `${grouped(v / 1024, 2)} GB`;
  return `${grouped(v, 1)} MB`;
}

// A size given in bytes.
export function fmtSizeBytes(v: unknown): string {
  if (!isNum(v)) return DASH;
  const a = Math.abs(v);
  if (a >= 2 ** 30) return `${grouped(v / 2 ** 30, 2, 2)} GB`;
  if (a >= 2 ** 20) return `${grouped(v / 2 ** 20, 1, 1)} MB`;
  if (a >= 1024) return `${grouped(v / 1024, 0)} KB`;
  return `${grouped(v, 0)} B`;
}

// A time from RFC 3339 text (or a Date); null when empty, unparsable or
// before 1971 (the zero times the server writes for "never").
function toDate(v: unknown): Date | null {
  if (v === undefined || v === null || v === '') return null;
  const d = v instanceof Date ? v : typeof v === 'string' ? new Date(v) : null;
  if (d === null || Number.isNaN(d.getTime())) return null;
  return d.getFullYear() < 1971 ? null : d;
}

const dateFormat = new Intl.DateTimeFormat('en-GB', { day: '2-digit', month: 'short', year: 'numeric' });
const dateTimeFormat = new Intl.DateTimeFormat('en-GB', {
  dateStyle: 'medium',
  timeStyle: 'short',
  hourCycle: 'h23',
});

export function fmtDate(v: unknown): string {
  const d = toDate(v);
  return d ? dateFormat.format(d) : DASH;
}

export function fmtDateTime(v: unknown): string {
  const d = toDate(v);
  return d ? dateTimeFormat.format(d) : DASH;
}
