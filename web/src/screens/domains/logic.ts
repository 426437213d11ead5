// The pure parts of the domain and DNS screens: which domain a screen starts
// at, the request bodies its forms send, and the texts built from replies.
import { fmtLimit } from '../../format';

/** A domain as the domain routes send it. */
export interface DomainInfo {
  domain: string;
  defaultdomain?: boolean;
  ips?: string[];
  suspended?: boolean;
  active?: boolean;
  php?: boolean;
  cgi?: boolean;
  ssl?: boolean;
  force_ssl?: boolean;
  open_basedir?: boolean;
  safemode?: boolean;
  bandwidth?: number | string;
  quota?: number | string;
  bandwidth_used?: number;
  quota_used?: number;
  log_quota_used?: number;
  has_cert?: boolean;
  cert_created?: string;
  subdomains?: string[];
  pointers?: { name: string; alias: boolean }[];
}

export { initialDomain } from '../../ui/domain-choice';

/** "suspended", "active" or "inactive". */
export function domainStatus(d: DomainInfo): string {
  if (d.suspended) return 'suspended';
  return d.active === false ? 'inactive' : 'active';
}

/** The detail screen's subtitle: default mark, addresses, status. */
export function domainSubtitle(d: DomainInfo): string {
  const parts: string[] = [];
  if (d.defaultdomain) parts.push('default domain');
  if (d.ips && d.ips.length > 0) parts.push(d.ips.join(', '));
  parts.push(domainStatus(d));
  return parts.join(' · ');
}

// ------------------------------------------------------------ settings ----

export interface SettingsForm {
  php: boolean;
  cgi: boolean;
  ssl: boolean;
  force_ssl: boolean;
  open_basedir: boolean;
  safemode: boolean;
  // The limit fields as typed; empty means no limit of the domain's own.
  bandwidth: string;
  quota: string;
}

/** A stored limit as the field shows it: "unlimited" (and nothing) as empty. */
export function limitField(v: unknown): string {
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  if (typeof v === 'string' && v.trim() !== '' && v.trim().toLowerCase() !== 'unlimited') return v.trim();
  return '';
}

export function settingsForm(d: DomainInfo): SettingsForm {
  return {
    php: !!d.php,
    cgi: !!d.cgi,
    ssl: !!d.ssl,
    force_ssl: !!d.force_ssl,
    open_basedir: !!d.open_basedir,
    safemode: !!d.safemode,
    bandwidth: limitField(d.bandwidth),
    quota: limitField(d.quota),
  };
}

/** The key that changes whenever one of the eight settings of a reply does. */
export function settingsKey(d: DomainInfo): string {
  return JSON.stringify(settingsForm(d));
}

function limitValue(text: string): number | 'unlimited' {
  const t = text.trim();
  return t === '' ? 'unlimited' : Number(t);
}

export function settingsBody(f: SettingsForm) {
  return {
    php: f.php,
    cgi: f.cgi,
    ssl: f.ssl,
    force_ssl: f.force_ssl,
    open_basedir: f.open_basedir,
    safemode: f.safemode,
    bandwidth: limitValue(f.bandwidth),
    quota: limitValue(f.quota),
  };
}

/** The hint under a limit field, from the account's own limit. */
export function limitHint(accountLimit: unknown): string {
  if (accountLimit === undefined || accountLimit === null || accountLimit === '' || accountLimit === 'unlimited') {
    return 'blank = no extra limit';
  }
  return 'blank = account limit (' + fmtLimit(accountLimit, 'MB') + '); a number must not exceed it';
}

// ----------------------------------------------------------------- DNS ----

export const RECORD_TYPES = ['A', 'AAAA', 'CNAME', 'MX', 'TXT', 'NS', 'SRV', 'CAA', 'TLSA', 'PTR'] as const;
export type RecordType = (typeof RECORD_TYPES)[number];

export const VALUE_HINTS: Record<RecordType, string> = {
  A: 'An IPv4 address, e.g. 192.0.2.10',
  AAAA: 'An IPv6 address, e.g. 2001:db8::10',
  CNAME: 'A target host name, usually ending with a dot, e.g. www.example.com.',
  MX: 'A priority and a mail host, e.g. 10 mail.example.com.',
  TXT: 'Text; the quotes are added for you',
  NS: 'A name-server host name ending with a dot, e.g. ns1.example.com.',
  SRV: 'Priority, weight, port and target, e.g. 10 5 5060 sip.example.com.',
  CAA: 'Flags, tag and value, e.g. 0 issue "letsencrypt.org"',
  TLSA: 'Usage, selector, matching type and certificate data, e.g. 3 1 1 abcdef…',
  PTR: 'A host name, e.g. host.example.com.',
};

export interface RecordForm {
  type: string;
  name: string;
  value: string;
  ttl: string;
}

/** The body of a record add: an empty name is the apex "@", an empty TTL 0. */
export function addRecordBody(f: RecordForm) {
  const name = f.name.trim();
  const ttl = Number(f.ttl.trim());
  return {
    type: f.type,
    name: name === '' ? '@' : name,
    value: f.value.trim(),
    ttl: f.ttl.trim() !== '' && Number.isFinite(ttl) ? ttl : 0,
  };
}

export interface ZoneRow {
  domain: string;
  owner: string;
  size?: number;
  mtime?: string;
}

/** The zones whose domain or owner holds the text as typed (case matters). */
export function filterZones(zones: readonly ZoneRow[], text: string): ZoneRow[] {
  if (text === '') return [...zones];
  return zones.filter((z) => z.domain.includes(text) || z.owner.includes(text));
}

/** "Serial N · default TTL Ns", plus " · DNSSEC signed". */
export function zoneSubtitle(serial: unknown, defaultTTL: unknown, dnssec: boolean): string {
  const s = serial === undefined || serial === null || serial === '' ? '—' : String(serial);
  return 'Serial ' + s + ' · default TTL ' + String(defaultTTL ?? 0) + 's' + (dnssec ? ' · DNSSEC signed' : '');
}

/** A subdomain label as the create form sends it. */
export function subdomainName(text: string): string {
  return text.trim().toLowerCase();
}
