// The pure parts of the account lists, the account detail and the statistics
// screens: filtering rows, the texts of cells and the orders rows come in.
import { fmtLimit, fmtNumber } from '../../format';

// One row of an account list, as the list routes send it. Only reseller rows
// carry the nusers keys.
export interface AccountRow {
  username: string;
  usertype: string;
  creator: string;
  package: string;
  domain: string;
  domains: string[] | null;
  ip: string;
  email: string;
  suspended: boolean;
  date_created: string;
  quota_used: number;
  quota_limit: number | string;
  bandwidth_used: number;
  bandwidth_limit: number | string;
  vdomains_used: number;
  vdomains_limit: number | string;
  nusers_used?: number;
  nusers_limit?: number | string;
}

// The rows where the user name, domain, e-mail, package, creator or one of
// the domains contains the text, trimmed, without regard to letter case. An
// empty text keeps every row.
export function filterRows(rows: AccountRow[], text: string): AccountRow[] {
  const q = text.trim().toLowerCase();
  if (q === '') return rows;
  return rows.filter((r) =>
    [r.username, r.domain, r.email, r.package, r.creator, ...(r.domains ?? [])].some((f) =>
      (f ?? '').toLowerCase().includes(q),
    ),
  );
}

// The Type column: an administrator is a reseller as well.
export function typeLabel(usertype: string): string {
  return usertype === 'admin' ? 'reseller (admin)' : usertype;
}

// The Domain column: the main domain, with "+n" for the other domains.
export function domainCell(row: Pick<AccountRow, 'domain' | 'domains'>): string {
  const others = (row.domains ?? []).filter((d) => d !== row.domain).length;
  return others > 0 ? `${row.domain} +${others}` : row.domain;
}

// "used / limit" of a counter.
export function usedOf(used: unknown, limit: unknown): string {
  return `${fmtNumber(used)} / ${fmtLimit(limit)}`;
}

export interface MonthRow {
  month: string;
  bandwidth: number;
  quota: number;
  inode: number;
  nusers?: number;
}

// History rows newest first (the month texts sort as dates).
export function newestFirst(history: MonthRow[] | null | undefined): MonthRow[] {
  return [...(history ?? [])].sort((a, b) => (a.month < b.month ? 1 : a.month > b.month ? -1 : 0));
}

export interface DomainRecord {
  domain: string;
  defaultdomain: boolean;
  active: boolean;
  suspended: boolean;
  ips: string[] | null;
  php: boolean;
  ssl: boolean;
  force_ssl: boolean;
  has_cert: boolean;
  bandwidth: number | string;
  quota: number | string;
  bandwidth_used: number;
  quota_used: number;
  subdomains: string[] | null;
  pointers: unknown[] | null;
}

// The SSL cell of a domain row.
export function sslText(d: Pick<DomainRecord, 'ssl' | 'has_cert' | 'force_ssl'>): string {
  if (!d.ssl) return 'off';
  if (!d.has_cert) return 'no cert';
  return d.force_ssl ? 'forced' : 'on';
}

export function domainStatus(d: Pick<DomainRecord, 'suspended' | 'active'>): string {
  if (d.suspended) return 'suspended';
  return d.active ? 'active' : 'inactive';
}

// The raw user.conf keys in key order.
export function sortedRaw(raw: Record<string, string> | null | undefined): [string, string][] {
  return Object.entries(raw ?? {}).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
}

export interface BandwidthDay {
  date: string;
  http: number;
  http_ul: number;
  ftp: number;
  email: number;
  email_count: number;
  imap: number;
  pop: number;
  da: number;
  total: number;
}

// The width of each day's bar in percent of the largest day (at least 1, so
// a month of empty days draws no bars and divides by nothing).
export function barWidths(days: BandwidthDay[]): number[] {
  const max = Math.max(1, ...days.map((d) => d.total));
  return days.map((d) => (Math.max(0, d.total) / max) * 100);
}

// The month selector's choices: the current month ("") first, then the
// recorded months newest first.
export function monthChoices(months: string[] | null | undefined): { value: string; label: string }[] {
  return [
    { value: '', label: 'Current month' },
    ...[...(months ?? [])].sort().reverse().map((m) => ({ value: m, label: m })),
  ];
}

export interface DUEntry {
  key: string;
  descriptor: string;
  size: number;
  counted: boolean;
}

// Largest first.
export function bySize(entries: DUEntry[] | null | undefined): DUEntry[] {
  return [...(entries ?? [])].sort((a, b) => b.size - a.size);
}

export function countedBytes(entries: DUEntry[] | null | undefined): number {
  return (entries ?? []).filter((e) => e.counted).reduce((sum, e) => sum + e.size, 0);
}

// A flat usage object ({quota: 12, ...}) in the form the limits table takes.
export function usageRows(usage: Record<string, unknown> | null | undefined): Record<string, { used: unknown }> {
  const out: Record<string, { used: unknown }> = {};
  for (const [k, v] of Object.entries(usage ?? {})) out[k] = { used: v };
  return out;
}
