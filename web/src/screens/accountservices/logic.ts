// What the cron, FTP, SSH key and site backup screens compute from their
// listings and forms.

// --- Cron jobs ---------------------------------------------------------------

export interface CronJob {
  id: number;
  minute: string;
  hour: string;
  day: string;
  month: string;
  weekday: string;
  command: string;
}

export interface CronListing {
  enabled: boolean;
  in_sync: boolean;
  jobs: CronJob[];
  env: Record<string, string>;
}

export type Schedule = Pick<CronJob, 'minute' | 'hour' | 'day' | 'month' | 'weekday'>;

export const SCHEDULE_FIELDS: { key: keyof Schedule; label: string }[] = [
  { key: 'minute', label: 'Minute' },
  { key: 'hour', label: 'Hour' },
  { key: 'day', label: 'Day' },
  { key: 'month', label: 'Month' },
  { key: 'weekday', label: 'Weekday' },
];

export const EVERY_TIME: Schedule = { minute: '*', hour: '*', day: '*', month: '*', weekday: '*' };

function schedule(text: string): Schedule {
  const [minute, hour, day, month, weekday] = text.split(' ');
  return { minute, hour, day, month, weekday };
}

export const CRON_PRESETS: { label: string; schedule: Schedule }[] = [
  { label: 'Every 5 minutes', schedule: schedule('*/5 * * * *') },
  { label: 'Hourly', schedule: schedule('0 * * * *') },
  { label: 'Daily at 03:00', schedule: schedule('0 3 * * *') },
  { label: 'Weekly (Sunday 03:00)', schedule: schedule('0 3 * * 0') },
  { label: 'Monthly (1st, 03:00)', schedule: schedule('0 3 1 * *') },
];

export function cronSubtitle(listing: CronListing): string {
  if (!listing.enabled) return 'Cron is disabled for this account';
  return `${listing.jobs.length} scheduled job(s)`;
}

/** The body of a new job: id 0, the five fields, the command trimmed. */
export function newJobBody(fields: Schedule, command: string): CronJob {
  return { id: 0, ...fields, command: command.trim() };
}

/** The body of an edited job: its stored record with the edits. */
export function editedJobBody(job: CronJob, fields: Schedule, command: string): CronJob {
  return { ...job, ...fields, command: command.trim() };
}

/** The environment entries other than MAILTO, in their order. */
export function otherEnv(env: Record<string, string>): [string, string][] {
  return Object.entries(env).filter(([k]) => k !== 'MAILTO');
}

// --- FTP ---------------------------------------------------------------------

export interface FtpAccount {
  name?: string;
  domain?: string;
  login: string;
  path: string;
  type: string;
}

export type FtpKind = 'domain' | 'ftp' | 'user' | 'custom';

export const FTP_KINDS: { value: FtpKind; label: string }[] = [
  { value: 'domain', label: 'Domain web root (public_html)' },
  { value: 'ftp', label: 'Public FTP (public_ftp)' },
  { value: 'user', label: 'Own folder public_html/<name>' },
  { value: 'custom', label: 'Custom path inside the home directory' },
];

export function ftpSubtitle(accounts: number, limit: unknown, system: string): string {
  return `${accounts + 1} of ${String(limit)} accounts (the main account ${system} counts as one)`;
}

/** The domain the create form starts at: the active one when it is the account's, else the first. */
export function startDomain(domains: string[], active?: string): string {
  if (active && domains.includes(active)) return active;
  return domains[0] ?? '';
}

export function ftpCreateBody(form: {
  domain: string;
  name: string;
  password: string;
  type: FtpKind;
  custom: string;
}) {
  return {
    domain: form.domain,
    name: form.name.trim().toLowerCase(),
    password: form.password,
    type: form.type,
    custom: form.type === 'custom' ? form.custom : '',
  };
}

// --- SSH keys ----------------------------------------------------------------

export interface SshKey {
  type: string;
  comment: string;
  options?: string;
  fingerprint: string;
  bits?: number;
}

export function keyTypeText(k: SshKey): string {
  return k.bits ? `${k.type} (${k.bits} bits)` : k.type;
}

export function otherLinesText(n: number): string {
  return `${n} other line(s) in the file (comments or keys of unknown type) are kept as they are.`;
}

// --- Site backups --------------------------------------------------------------

export const BACKUP_ITEM_LABELS: Record<string, string> = {
  domain: 'Website files',
  subdomain: 'Subdomain lists',
  email: 'Email accounts',
  email_data: 'Email data (mail)',
  emailsettings: 'Email settings',
  forwarder: 'Forwarders',
  autoresponder: 'Autoresponders',
  vacation: 'Vacation messages',
  list: 'Mailing lists',
  ftp: 'FTP accounts',
  ftpsettings: 'FTP settings',
  database: 'Databases (structure)',
  database_data: 'Database data',
  trash: 'Trash',
};

/** The label of a backup item; a key without one is shown as it is. */
export function backupItemLabel(key: string): string {
  return BACKUP_ITEM_LABELS[key] ?? key;
}

/** The ticked keys in the order of the options. */
export function tickedItems(options: string[], ticked: Record<string, boolean>): string[] {
  return options.filter((o) => ticked[o]);
}

export function allTicked(options: string[]): Record<string, boolean> {
  return Object.fromEntries(options.map((o) => [o, true]));
}
