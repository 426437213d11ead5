// The pure parts of the tracking and summary screens: the request paths, the
// texts built from the replies and the tone of a status badge.
import { fmtSizeBytes } from '../../format';

export interface TrackEvent {
  kind?: string;
  time?: string;
  addr?: string;
  detail?: string;
}

export interface TrackMessage {
  id: string;
  time?: string;
  status?: string;
  from?: string;
  to?: string[] | null;
  subject?: string;
  size?: number;
  host?: string;
  events?: TrackEvent[] | null;
}

/** The reply of the tracking routes. */
export interface TrackReply {
  error?: string;
  messages?: TrackMessage[] | null;
  scanned?: number;
}

export interface MailCount {
  key: string;
  count: number;
}

/** The reply of GET /api/admin/email/summary. */
export interface SummaryReply {
  error?: string;
  summary?: {
    days?: { day: string; counts?: Record<string, number> | null }[] | null;
    totals?: Record<string, number> | null;
    top_senders?: MailCount[] | null;
    top_recipient_domains?: MailCount[] | null;
  } | null;
  messages?: number;
  log?: string;
}

/** The statuses the search offers, in the order of the choice. */
export const STATUSES = ['delivered', 'deferred', 'bounced', 'rejected', 'received'];

/** The tracking request: both parameters always sent, URL-encoded. */
export function trackingPath(base: string, q: string, status: string): string {
  return `${base}?q=${encodeURIComponent(q)}&status=${encodeURIComponent(status)}`;
}

/** "<n> message(s) shown", " of <scanned> in the current mail log" when known, ".". */
export function countText(reply: TrackReply): string {
  const n = (reply.messages ?? []).length;
  const of = typeof reply.scanned === 'number' ? ` of ${reply.scanned} in the current mail log` : '';
  return `${n} message(s) shown${of}.`;
}

/** delivered is good, deferred and received neutral, anything else bad. */
export function statusTone(status: string | undefined): 'good' | 'neutral' | 'bad' {
  if (status === 'delivered') return 'good';
  if (status === 'deferred' || status === 'received') return 'neutral';
  return 'bad';
}

export function fromText(m: TrackMessage): string {
  return m.from ? m.from : '<>';
}

export function toText(m: TrackMessage): string {
  return (m.to ?? []).join(', ');
}

/** "Message id <id>", " · <size>" when known, " · from <host>" when known. */
export function detailsLine(m: TrackMessage): string {
  let s = `Message id ${m.id}`;
  if (typeof m.size === 'number' && m.size > 0) s += ` · ${fmtSizeBytes(m.size)}`;
  if (m.host) s += ` · from ${m.host}`;
  return s;
}

/** An event's detail as the list shows it: its first 400 characters. */
export function eventDetail(e: TrackEvent): string {
  return (e.detail ?? '').slice(0, 400);
}

/** The columns of the per-day table, in order. */
export const DAY_COLUMNS = STATUSES;

/** One row of counts in the order of DAY_COLUMNS, 0 when missing. */
export function countsRow(counts: Record<string, number> | null | undefined): number[] {
  return DAY_COLUMNS.map((k) => (counts && typeof counts[k] === 'number' ? counts[k] : 0));
}
