// The limits and features form of packages, and the bodies the package
// screens send.

export type FormKind = 'user' | 'reseller';

export const LIMIT_FIELDS: { key: string; label: string; unit?: string; reseller?: boolean }[] = [
  { key: 'nusers', label: 'Users', reseller: true },
  { key: 'quota', label: 'Disk space', unit: 'MB' },
  { key: 'bandwidth', label: 'Bandwidth per month', unit: 'MB' },
  { key: 'inode', label: 'Inodes (files)' },
  { key: 'vdomains', label: 'Domains' },
  { key: 'nsubdomains', label: 'Subdomains' },
  { key: 'nemails', label: 'Email accounts' },
  { key: 'nemailf', label: 'Email forwarders' },
  { key: 'nemailml', label: 'Mailing lists' },
  { key: 'nemailr', label: 'Autoresponders' },
  { key: 'mysql', label: 'MySQL databases' },
  { key: 'domainptr', label: 'Domain pointers' },
  { key: 'ftp', label: 'FTP accounts' },
];

export const FEATURE_FIELDS: { key: string; label: string; reseller?: boolean }[] = [
  { key: 'php', label: 'PHP' },
  { key: 'ssl', label: 'SSL' },
  { key: 'cgi', label: 'CGI' },
  { key: 'ssh', label: 'Shell access' },
  { key: 'jail', label: 'Jailed shell' },
  { key: 'cron', label: 'Cron jobs' },
  { key: 'dnscontrol', label: 'DNS control' },
  { key: 'catchall', label: 'Catch-all email' },
  { key: 'spam', label: 'Spam filters' },
  { key: 'aftp', label: 'Anonymous FTP' },
  { key: 'sysinfo', label: 'System info' },
  { key: 'login_keys', label: 'Login keys' },
  { key: 'suspend_at_limit', label: 'Suspend at limit' },
  { key: 'git', label: 'Git' },
  { key: 'wordpress', label: 'WordPress manager' },
  { key: 'redis', label: 'Redis' },
  { key: 'clamav', label: 'ClamAV' },
  { key: 'auto_security_txt', label: 'security.txt' },
  { key: 'userssh', label: 'Users may have SSH', reseller: true },
  { key: 'dns', label: 'May create DNS zones', reseller: true },
  { key: 'serverip', label: 'May use the server IP', reseller: true },
  { key: 'oversell', label: 'Oversell', reseller: true },
];

// Features that are on in a new form and when a stored one lacks them.
export const DEFAULT_ON = new Set(['php', 'ssl', 'cron', 'dnscontrol', 'spam', 'sysinfo']);

export const IP_MODES: { value: string; label: string }[] = [
  { value: 'shared', label: 'Shared server IP' },
  { value: 'sharedreseller', label: 'Shared reseller IP' },
  { value: 'assign', label: 'Assign a dedicated IP' },
];

export interface LimitsForm {
  limits: Record<string, string>;
  features: Record<string, boolean>;
}

export function limitFields(kind: FormKind) {
  return LIMIT_FIELDS.filter((f) => kind === 'reseller' || !f.reseller);
}
export function featureFields(kind: FormKind) {
  return FEATURE_FIELDS.filter((f) => kind === 'reseller' || !f.reseller);
}

// The form of stored limits and features: an absent or unlimited limit is
// an empty field; an absent feature takes its default.
export function formFrom(
  kind: FormKind,
  limits?: Record<string, unknown> | null,
  features?: Record<string, unknown> | null,
): LimitsForm {
  const out: LimitsForm = { limits: {}, features: {} };
  for (const f of limitFields(kind)) {
    const v = limits?.[f.key];
    out.limits[f.key] = v === undefined || v === null || v === 'unlimited' ? '' : String(v);
  }
  for (const f of featureFields(kind)) {
    const v = features?.[f.key];
    out.features[f.key] = typeof v === 'boolean' ? v : DEFAULT_ON.has(f.key);
  }
  return out;
}

// {limits, features} as the server takes them: trimmed texts, empty meaning
// "unlimited"; "ON" or "OFF".
export function limitsBody(kind: FormKind, form: LimitsForm) {
  const limits: Record<string, string> = {};
  for (const f of limitFields(kind)) {
    const v = (form.limits[f.key] ?? '').trim();
    limits[f.key] = v === '' ? 'unlimited' : v;
  }
  const features: Record<string, 'ON' | 'OFF'> = {};
  for (const f of featureFields(kind)) features[f.key] = form.features[f.key] ? 'ON' : 'OFF';
  return { limits, features };
}

// The hint after a limit field: the reseller's ceiling for the key, if any.
export function ceilingHint(ceilings: Record<string, unknown> | null | undefined, key: string): string {
  const c = ceilings?.[key];
  if (c === undefined || c === null || c === '' || c === 'unlimited') return '';
  return ' · max ' + String(c);
}

export const PACKAGE_NAME = /^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$/;

export interface PackageFields {
  name: string;
  skin: string;
  ipMode: string;
  form: LimitsForm;
}

// The save body of the package manager.
export function packageSaveBody(kind: FormKind, p: PackageFields) {
  const { limits, features } = limitsBody(kind, p.form);
  const body: Record<string, unknown> = { name: p.name.trim(), limits, features, skin: p.skin };
  if (kind === 'reseller') {
    body.ip_mode = p.ipMode || 'shared';
    body.dns = features.dns;
    body.oversell = features.oversell;
  }
  return body;
}

// The manager's fields for a stored package (skin "evolution" and IP mode
// "shared" when it has none).
export function packageFieldsFrom(kind: FormKind, pkg: any): PackageFields {
  return {
    name: pkg?.name ?? '',
    skin: pkg?.skin || 'evolution',
    ipMode: pkg?.raw?.ip || 'shared',
    form: formFrom(kind, pkg?.limits, pkg?.features),
  };
}

// A package's disk as the manager's list shows it.
export function diskText(limit: unknown): string {
  if (limit === undefined || limit === null || limit === 'unlimited') return '∞';
  return String(limit) + ' MB';
}

// The IP screens' subtitle.
export function ipsSubtitle(dev: unknown, ipv6: unknown): string {
  return 'Interface ' + String(dev ?? '') + (ipv6 ? ' · IPv6 enabled' : '');
}

export interface IPRecord {
  ip: string;
  status: string;
  netmask: string;
  gateway: string;
  reseller: string;
  ns: string;
  value?: number;
  users: string[] | null;
}

// The row actions an administrator gets for an address.
export function ipActions(ip: IPRecord): { assign: boolean; unassign: boolean; remove: boolean } {
  const server = ip.status === 'server';
  const held = (ip.reseller ?? '') !== '';
  return {
    assign: !server && !held,
    unassign: held,
    remove: !server && !held && (ip.users ?? []).length === 0,
  };
}
