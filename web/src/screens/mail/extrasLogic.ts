// The pure parts of the autoresponder, vacation, spam and usage screens: the
// texts built from the replies and the bodies the forms send.
import { fmtLimit, fmtNumber, fmtSizeBytes } from '../../format';

/** The reply fields an autoresponder and a vacation message share. */
export interface ReplyFields {
  subject: string;
  message: string;
  content_type: string;
  charset: string;
  once_time: string;
}

export interface Autoresponder extends ReplyFields {
  name: string;
  cc: string;
}

export interface Vacation extends ReplyFields {
  name: string;
  start_date: string;
  start_time: string;
  end_date: string;
  end_time: string;
  active: boolean;
}

/** The reply of GET .../autoresponders. */
export interface AutoresponderListing {
  autoresponders?: Partial<Autoresponder>[] | null;
  limit?: number | string;
}

/** The reply of GET .../vacation. */
export interface VacationListing {
  vacations?: Partial<Vacation>[] | null;
  names?: string[] | null;
  times?: string[] | null;
}

export interface SpamSettings {
  enabled: boolean;
  where: string;
  required_hits: number;
  high_score_block: boolean;
  high_score: number;
  rewrite_subject: boolean;
  subject_tag: string;
  report_safe: number;
  whitelist_from: string[];
  blacklist_from: string[];
}

/** The reply of GET .../spam. */
export interface SpamReply {
  settings?: Partial<SpamSettings>;
  where_options?: { value: string; label: string }[] | null;
  spamd?: string;
  feature?: boolean;
}

export interface MailUsageRow {
  name: string;
  disk_bytes?: number;
  quota_bytes?: number;
  sent_today?: number;
  send_limit?: number;
}

export const CONTENT_TYPES = [
  { value: 'text/plain', label: 'Plain text' },
  { value: 'text/html', label: 'HTML' },
];
export const CHARSETS = ['iso-8859-1', 'UTF-8'];

const NEW_REPLY: ReplyFields = {
  subject: '',
  message: '',
  content_type: 'text/plain',
  charset: 'iso-8859-1',
  once_time: '',
};

export const NEW_AUTORESPONDER: Autoresponder = { name: '', cc: '', ...NEW_REPLY };

/** The reply fields of a listed record, each as delivered; absent ones empty. */
function replyOf(r: Partial<ReplyFields>): ReplyFields {
  return {
    subject: r.subject ?? '',
    message: r.message ?? '',
    content_type: r.content_type ?? NEW_REPLY.content_type,
    charset: r.charset ?? NEW_REPLY.charset,
    once_time: r.once_time ?? '',
  };
}

export function autoresponderSubtitle(l: AutoresponderListing): string {
  const n = (l.autoresponders ?? []).length;
  return `${n} of ${fmtLimit(l.limit)} · replies are sent once per sender within the interval`;
}

export function subjectText(r: Partial<ReplyFields>): string {
  return r.subject ? r.subject : 'Autoreply';
}

export function ccText(r: Partial<Autoresponder>): string {
  return r.cc ? r.cc : '—';
}

/** "HTML" or "text", and the charset. */
export function formatText(r: Partial<ReplyFields>): string {
  const kind = r.content_type === 'text/html' ? 'HTML' : 'text';
  return r.charset ? `${kind}, ${r.charset}` : kind;
}

/** The form of a listed autoresponder. */
export function autoresponderForm(r: Partial<Autoresponder>): Autoresponder {
  return { name: r.name ?? '', cc: r.cc ?? '', ...replyOf(r) };
}

export function autoresponderBody(f: Autoresponder): Autoresponder {
  return { ...f, name: f.name.trim().toLowerCase(), cc: f.cc.trim() };
}

/** Today's date in UTC, YYYY-MM-DD. */
export function todayUTC(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

export function newVacation(names: string[], today: string): Vacation {
  return {
    name: names[0] ?? '',
    start_date: today,
    start_time: 'morning',
    end_date: today,
    end_time: 'evening',
    active: false,
    ...NEW_REPLY,
  };
}

/** The form of a listed vacation message. */
export function vacationForm(v: Partial<Vacation>): Vacation {
  return {
    name: v.name ?? '',
    start_date: v.start_date ?? '',
    start_time: v.start_time ?? '',
    end_date: v.end_date ?? '',
    end_time: v.end_time ?? '',
    active: v.active === true,
    ...replyOf(v),
  };
}

/** A date and its part of the day: "2025-08-01, morning". */
export function whenText(date: string | undefined, time: string | undefined): string {
  return [date, time].filter(Boolean).join(', ');
}

export function vacationStatus(v: Partial<Vacation>): string {
  return v.active ? 'active' : 'scheduled';
}

export function spamSubtitle(r: SpamReply): string {
  const on = r.settings?.enabled === true;
  return `SpamAssassin ${on ? 'enabled' : 'not enabled'} for this account · engine: ${r.spamd ?? ''}`;
}

/** The fields of the spam form, the numbers as their texts. */
export interface SpamForm {
  where: string;
  required_hits: string;
  high_score_block: boolean;
  high_score: string;
  rewrite_subject: boolean;
  subject_tag: string;
  report_safe: string;
  whitelist: string;
  blacklist: string;
}

export function spamForm(s: Partial<SpamSettings>): SpamForm {
  return {
    where: s.where ?? 'inbox',
    required_hits: String(s.required_hits ?? 5),
    high_score_block: s.high_score_block === true,
    high_score: String(s.high_score ?? 15),
    rewrite_subject: s.rewrite_subject === true,
    subject_tag: s.subject_tag ?? '',
    report_safe: String(s.report_safe ?? 1),
    whitelist: (s.whitelist_from ?? []).join('\n'),
    blacklist: (s.blacklist_from ?? []).join('\n'),
  };
}

/** The lines of a list field, trimmed, empty ones dropped. */
export function listLines(text: string): string[] {
  return text
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '');
}

// A number field's value; 0 when it holds no number (the server judges it).
function num(text: string): number {
  const v = Number(text.trim());
  return text.trim() !== '' && Number.isFinite(v) ? v : 0;
}

/** The whole settings object the save sends. */
export function spamBody(f: SpamForm, enabled: boolean): SpamSettings {
  return {
    enabled,
    where: f.where,
    required_hits: num(f.required_hits),
    high_score_block: f.high_score_block,
    high_score: num(f.high_score),
    rewrite_subject: f.rewrite_subject,
    subject_tag: f.subject_tag,
    report_safe: num(f.report_safe),
    whitelist_from: listLines(f.whitelist),
    blacklist_from: listLines(f.blacklist),
  };
}

export function usageQuotaText(u: MailUsageRow): string {
  return u.quota_bytes === 0 ? 'unlimited' : fmtSizeBytes(u.quota_bytes);
}

export function dailyLimitText(u: MailUsageRow): string {
  return typeof u.send_limit === 'number' && u.send_limit < 0 ? 'account default' : fmtNumber(u.send_limit);
}
