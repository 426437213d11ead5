// What the dashboard derives from the session state and the server facts.

import { fmtLimit, fmtNumber, fmtSizeMB } from '../../format';
import type { SessionState } from '../../session/types';

export function dashboardSubtitle(level: string, account: { domain?: string; package?: string } | undefined): string {
  let text = level + ' level';
  if (account?.domain) text += ' · ' + account.domain;
  if (account?.package) text += ' · package ' + account.package;
  return text;
}

export interface Figure {
  label: string;
  value: string;
}

// Used of limit for one resource row; sizes are in megabytes.
function usedOf(row: { used: unknown; limit: unknown } | undefined, size: boolean): string {
  const fmt = size ? fmtSizeMB : (v: unknown) => fmtNumber(v);
  const used = fmt(row?.used ?? 0);
  const limit = row?.limit;
  if (limit === undefined || limit === null || limit === 'unlimited') return used;
  return used + ' of ' + (size ? fmtSizeMB(limit) : fmtLimit(limit));
}

export function dashboardFigures(state: SessionState): Figure[] {
  const rows = state.usage?.rows ?? {};
  const figures: Figure[] = [
    { label: 'Disk used', value: usedOf(rows.quota, true) },
    { label: 'Bandwidth this month', value: usedOf(rows.bandwidth, true) },
    { label: 'Domains', value: usedOf(rows.vdomains, false) },
    { label: 'Email accounts', value: usedOf(rows.nemails, false) },
    { label: 'Databases', value: usedOf(rows.mysql, false) },
  ];
  if (state.reseller_usage) {
    figures.push({ label: 'Users created', value: fmtNumber(state.reseller_usage.nusers ?? 0) });
  }
  return figures;
}

// The usage table's limits and rows: a reseller configuration's allowances
// against what the reseller has handed out, else the account's own.
export function usageTable(state: SessionState): {
  limits: Record<string, unknown>;
  usage: Record<string, { used: unknown }>;
} {
  if (state.reseller?.limits && state.reseller_usage) {
    const usage: Record<string, { used: unknown }> = {};
    for (const [key, used] of Object.entries(state.reseller_usage)) usage[key] = { used };
    return { limits: state.reseller.limits, usage };
  }
  return { limits: state.account?.limits ?? {}, usage: state.usage?.rows ?? {} };
}

// The Server card's rows from GET /api/info.
export function serverFacts(info: any): [string, string][] {
  const stack = info?.stack ?? {};
  const php: string =
    Array.isArray(stack.php) && stack.php.length > 0
      ? stack.php.map((p: any) => `${p.release} (${p.mode})`).join(', ')
      : 'none';
  const mail: string[] = [];
  if (stack.exim) mail.push('Exim');
  if (stack.dovecot) mail.push('Dovecot');
  if (stack.spamd && stack.spamd !== 'no') mail.push(String(stack.spamd));
  if (stack.clamav) mail.push('ClamAV');
  const dash = (v: unknown) => (v === undefined || v === null || v === '' ? '—' : String(v));
  return [
    ['Server name', dash(info?.servername)],
    ['Operating system', dash(info?.os?.pretty_name)],
    ['Kernel', dash(info?.os?.kernel)],
    ['Web server', dash(stack.webserver)],
    ['PHP', php],
    ['Database', dash([stack.mysql_inst, stack.mysql].filter(Boolean).join(' '))],
    ['Mail', mail.length > 0 ? mail.join(', ') : '—'],
    ['FTP', dash(stack.ftpd)],
  ];
}

// The Services card's rows from GET /api/admin/services: the monitored
// services in the file's order, with whether each is running.
export function monitoredServices(reply: any): { name: string; running: boolean }[] {
  const services: any[] = Array.isArray(reply?.services) ? reply.services : [];
  return services.filter((s) => s?.monitored === true).map((s) => ({ name: String(s.name), running: s.running === true }));
}

// A tile's two-character mark: the first two letters or digits of its label.
export function tileMark(label: string): string {
  return Array.from(label.matchAll(/[\p{L}\p{N}]/gu), (m) => m[0])
    .slice(0, 2)
    .join('');
}
