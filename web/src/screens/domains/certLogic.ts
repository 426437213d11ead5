// The pure parts of the certificate screen: the subtitle and warnings built
// from the state reply, and the bodies its forms send.
import { fmtDate } from '../../format';

/** The certificate description of the state reply. */
export interface CertInfo {
  subject?: string;
  issuer?: string;
  sans?: string[];
  not_before?: string;
  not_after?: string;
  days_left?: number;
  expired?: boolean;
  self_signed?: boolean;
  lets_encrypt?: boolean;
  key_type?: string;
  serial?: string;
  sha256_fingerprint?: string;
  signature_algorithm?: string;
}

/** GET /api/user/ssl/{domain}. */
export interface SSLState {
  domain: string;
  ssl_enabled?: boolean;
  force_ssl?: boolean;
  has_cert?: boolean;
  has_key?: boolean;
  has_chain?: boolean;
  has_csr?: boolean;
  cert?: CertInfo;
  cert_error?: string;
  key_matches?: boolean;
  created?: string;
  acme_enabled?: boolean;
  acme_provider?: string;
  acme_key_type?: string;
  acme_skip_dns_names?: string[];
  acme_prefer_wildcard?: boolean;
  hostnames?: string[];
  acme_log?: string;
  csr_info?: Record<string, string>;
}

/** GET /api/user/ssl/{domain}/files. */
export interface SSLFiles {
  cert?: string;
  key?: string;
  chain?: string;
  csr?: string;
  key_warning?: string;
}

export const KEY_TYPES: [string, string][] = [
  ['ec256', 'ECDSA P-256 (recommended)'],
  ['ec384', 'ECDSA P-384'],
  ['rsa2048', 'RSA 2048'],
  ['rsa4096', 'RSA 4096'],
];

export const PROVIDERS: [string, string][] = [
  ['letsencrypt', "Let's Encrypt"],
  ['letsencrypt-staging', "Let's Encrypt staging (testing only)"],
  ['zerossl', 'ZeroSSL'],
];

/** Days left at which the expiry warning starts. */
export const EXPIRY_WARNING_DAYS = 14;

/** The kind of an installed certificate, as the subtitle names it. */
export function certKind(c: CertInfo): string {
  if (c.lets_encrypt) return "Let's Encrypt";
  if (c.self_signed) return 'Self-signed';
  return 'Custom';
}

export function sslSubtitle(s: SSLState): string {
  if (!s.has_cert) return 'No certificate installed';
  if (!s.cert) return 'certificate file present but unreadable';
  const c = s.cert;
  return certKind(c) + ' certificate · ' + (c.expired ? 'expired' : `${c.days_left ?? 0} days left`);
}

/** The warnings above the certificate's details, in the order shown. */
export function certWarnings(s: SSLState): string[] {
  if (!s.has_cert) {
    return [
      `No certificate is installed for ${s.domain}. Use the Let's Encrypt tab for a free, auto-renewing certificate.`,
    ];
  }
  const out: string[] = [];
  if (s.cert_error) out.push('The certificate file could not be parsed: ' + s.cert_error);
  const c = s.cert;
  if (c) {
    if (c.expired) {
      out.push(`This certificate expired on ${fmtDate(c.not_after)}.`);
    } else if ((c.days_left ?? 0) <= EXPIRY_WARNING_DAYS) {
      out.push(`This certificate expires in ${c.days_left ?? 0} days.`);
    }
    if (s.has_key && !s.key_matches) {
      out.push(
        'The private key on disk does not match this certificate; HTTPS will fail until a matching pair is installed.',
      );
    }
  }
  return out;
}

// ------------------------------------------------------- Let's Encrypt ----

export interface HostChoice {
  name: string;
  included: boolean;
  // The domain itself: always included, its box locked.
  locked: boolean;
}

/** One choice per host name, ticked unless the state skips it. */
export function hostChoices(s: SSLState): HostChoice[] {
  const skip = new Set(s.acme_skip_dns_names ?? []);
  return (s.hostnames ?? []).map((name) => {
    const locked = name === s.domain;
    return { name, included: locked || !skip.has(name), locked };
  });
}

export interface ACMEForm {
  key_type: string;
  provider: string;
  prefer_wildcard: boolean;
}

export function acmeForm(s: SSLState): ACMEForm {
  return {
    key_type: s.acme_key_type || 'ec256',
    provider: s.acme_provider || 'letsencrypt',
    prefer_wildcard: !!s.acme_prefer_wildcard,
  };
}

/** The request body: the unticked names skipped, never the domain itself. */
export function acmeBody(domain: string, choices: readonly HostChoice[], f: ACMEForm) {
  const skip: string[] = [];
  for (const c of choices) {
    if (!c.included && !c.locked && c.name !== domain && !skip.includes(c.name)) skip.push(c.name);
  }
  return { key_type: f.key_type, provider: f.provider, skip_dns_names: skip, prefer_wildcard: f.prefer_wildcard };
}

// ------------------------------------------------------------- subject ----

export interface SubjectForm {
  common_name: string;
  alt_names: string;
  email: string;
  key_type: string;
  organization: string;
  org_unit: string;
  city: string;
  state: string;
  country: string;
}

export function emptySubject(keyType: string): SubjectForm {
  return {
    common_name: '',
    alt_names: '',
    email: '',
    key_type: keyType,
    organization: '',
    org_unit: '',
    city: '',
    state: '',
    country: '',
  };
}

/** The subject as the request and self-signed routes take it. */
export function subjectBody(f: SubjectForm) {
  return {
    common_name: f.common_name,
    alt_names: f.alt_names
      .split(',')
      .map((s) => s.trim())
      .filter((s) => s !== ''),
    email: f.email,
    organization: f.organization,
    org_unit: f.org_unit,
    city: f.city,
    state: f.state,
    country: f.country.toUpperCase(),
    key_type: f.key_type || 'ec256',
  };
}

/** "Valid for (days)" as sent: the number typed, else 365. */
export function validDays(text: string): number {
  const t = text.trim();
  const n = Number(t);
  return t !== '' && Number.isInteger(n) ? n : 365;
}
