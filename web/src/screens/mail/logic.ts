// The pure parts of the mail screens: the texts built from the listing and
// the mail client settings, and the request bodies the forms send.
import { fmtLimit, fmtNumber, fmtSizeBytes } from '../../format';
import type { PasswordPolicy } from '../../ui/password-field';

/** One mailbox as the listing sends it. */
export interface MailAccount {
  name: string;
  address?: string;
  system?: boolean;
  usage_bytes?: number;
  quota_bytes?: number;
  send_limit?: number;
}

export interface Forwarder {
  name: string;
  destinations?: string[] | null;
}

/** The reply of GET /api/user/email/{domain}. */
export interface MailListing {
  domain?: string;
  accounts?: MailAccount[] | null;
  forwarders?: Forwarder[] | null;
  limit?: number | string;
  limit_fwd?: number | string;
  policy?: PasswordPolicy | null;
  max_send?: number;
  catch_all?: string;
  catchall_ok?: boolean;
}

const MB = 1048576;

/**
 * "<n> mailbox(es) of <limit> · <m> forwarder(s) of <limit_fwd>"; the
 * account's own (system) mailbox is not counted.
 */
export function mailSubtitle(l: MailListing): string {
  const n = (l.accounts ?? []).filter((a) => !a.system).length;
  const m = (l.forwarders ?? []).length;
  return `${n} mailbox(es) of ${fmtLimit(l.limit)} · ${m} forwarder(s) of ${fmtLimit(l.limit_fwd)}`;
}

export function usageText(a: MailAccount): string {
  return a.system ? '—' : fmtSizeBytes(a.usage_bytes);
}

export function quotaText(a: MailAccount): string {
  if (a.system) return 'account disk';
  if (a.quota_bytes === 0) return 'unlimited';
  return fmtSizeBytes(a.quota_bytes);
}

export function sendLimitText(limit: number | undefined): string {
  if (typeof limit === 'number' && limit < 0) return 'account default';
  return fmtNumber(limit);
}

export function sendLimitLabel(maxSend: number | undefined): string {
  const max = typeof maxSend === 'number' && maxSend > 0 ? `, max ${maxSend}` : '';
  return `Daily send limit (-1 = account default${max})`;
}

// A number field's text; `empty` when it holds nothing (or no number).
function numberOr(text: string, empty: number): number {
  const t = text.trim();
  if (t === '') return empty;
  const v = Number(t);
  return Number.isFinite(v) ? v : empty;
}

export interface CreateForm {
  name: string;
  password: string;
  quota: string;
  sendLimit: string;
}

export const NEW_MAILBOX: CreateForm = { name: '', password: '', quota: '50', sendLimit: '-1' };

export function createBody(f: CreateForm) {
  return {
    name: f.name.trim().toLowerCase(),
    password: f.password,
    quota_mb: numberOr(f.quota, 0),
    send_limit: numberOr(f.sendLimit, -1),
  };
}

export interface LimitsForm {
  quota: string;
  sendLimit: string;
}

/** The limits form of a mailbox: its quota in whole MB and its send limit. */
export function limitsForm(a: MailAccount): LimitsForm {
  return {
    quota: String(Math.round((a.quota_bytes ?? 0) / MB)),
    sendLimit: String(a.send_limit ?? -1),
  };
}

export function limitsBody(name: string, f: LimitsForm) {
  return { name, quota_mb: numberOr(f.quota, 0), send_limit: numberOr(f.sendLimit, -1) };
}

/** The forwarder body: destinations split at commas and white space. */
export function forwarderBody(name: string, deliverTo: string) {
  return {
    name: name.trim().toLowerCase(),
    destinations: deliverTo.split(/[\s,]+/).filter((d) => d !== ''),
  };
}

export function destinationsText(f: Forwarder): string {
  return (f.destinations ?? []).join(', ');
}

export type CatchAllChoice = ':fail:' | ':blackhole:' | 'forward';

/** The choice a stored catch-all value shows; any other value forwards. */
export function catchAllChoice(value: string | undefined): { choice: CatchAllChoice; address: string } {
  // An empty value comes only with a listing whose aliases file could not
  // be read; the mail system then rejects, as with no catch-all line.
  if (value === undefined || value === '' || value === ':fail:') return { choice: ':fail:', address: '' };
  if (value === ':blackhole:') return { choice: ':blackhole:', address: '' };
  return { choice: 'forward', address: value };
}

/** The value sent for a choice; an empty address is sent as it is. */
export function catchAllValue(choice: CatchAllChoice, address: string): string {
  return choice === 'forward' ? address : choice;
}

/** One service of the mail client settings. */
export interface Endpoint {
  host: string;
  port: number;
  encryption?: string;
  auth?: boolean;
}

export function endpointText(e: Endpoint | undefined): string {
  if (!e) return '—';
  let text = `${e.host} · port ${e.port}`;
  if (e.encryption) text += ` · ${e.encryption}`;
  if (e.auth) text += ' · authentication required';
  return text;
}
