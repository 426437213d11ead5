// What the account management, password and resource screens send and show,
// apart from their markup.
import { fmtNumber, fmtSizeBytes } from '../../format';
import { limitsBody, type LimitsForm } from './packagesLogic';

// The package choice that stands for the account's own limits.
export const CUSTOM = 'custom';

// The account's package as the select shows it: its name, "custom" when it
// has none.
export function currentPackage(account: any): string {
  const p = String(account?.package ?? '').trim();
  return p === '' ? CUSTOM : p;
}

// The select's package names: the option list's, with the account's own
// package kept when the list lacks it (so an untouched form changes nothing).
export function packageChoices(options: any[] | null | undefined, account: any): string[] {
  const names = (options ?? []).map((p) => (typeof p === 'string' ? p : String(p?.name ?? ''))).filter((n) => n !== '');
  const cur = currentPackage(account);
  if (cur !== CUSTOM && !names.includes(cur)) names.unshift(cur);
  return names;
}

export interface ModifyFields {
  choice: string; // a package name or CUSTOM
  email: string;
  name: string;
  form: LimitsForm; // the user limits form, sent with the custom choice
}

// The modify body: only what changed. The package when the choice differs
// from the account's, the limits and features with the custom choice, the
// e-mail and name when edited.
export function modifyBody(account: any, f: ModifyFields): Record<string, unknown> {
  const body: Record<string, unknown> = {};
  if (f.choice !== currentPackage(account)) body.package = f.choice;
  if (f.choice === CUSTOM) Object.assign(body, limitsBody('user', f.form));
  if (f.email !== String(account?.email ?? '')) body.email = f.email.trim();
  if (f.name !== String(account?.name ?? '')) body.name = f.name;
  return body;
}

// The management screen's subtitle: usertype · domain · package · status.
export function manageSubtitle(account: any): string {
  const parts = [String(account?.usertype ?? ''), String(account?.domain ?? '')];
  if (account?.package) parts.push('package ' + account.package);
  parts.push(account?.suspended ? 'suspended' : 'active');
  return parts.filter((p) => p !== '').join(' · ');
}

// The list screen of a level's accounts.
export function usersListOf(level: string): { href: string; label: string } {
  return level === 'admin'
    ? { href: '/admin/users', label: 'Show all users' }
    : { href: '/' + level + '/users', label: 'List users' };
}

// Resource limits. A field holds digits only; empty means 0.
export const LIMIT_KEYS = ['cpu_percent', 'memory_mb', 'tasks', 'io_weight'] as const;
export type LimitKey = (typeof LIMIT_KEYS)[number];
export type ResourceLimits = Record<LimitKey, number>;

export function digitsOnly(text: string): string {
  return text.replace(/[^0-9]/g, '');
}

// The field text of a stored value: 0 is an empty field.
export function fieldText(v: unknown): string {
  return typeof v === 'number' && v > 0 ? String(v) : '';
}

// The body of one row: every field's number, 0 for an empty one.
export function limitsFromFields(fields: Record<LimitKey, string>): ResourceLimits {
  const out = {} as ResourceLimits;
  for (const k of LIMIT_KEYS) {
    const t = digitsOnly(fields[k] ?? '');
    out[k] = t === '' ? 0 : Number(t);
  }
  return out;
}

export interface UsageFigures {
  memory: string;
  processes: string;
  cpu: string;
}

// The "Now" figures of the own resource view.
export function usageFigures(usage: any, limits: any): UsageFigures {
  const memLimit = Number(limits?.memory_mb ?? 0);
  const taskLimit = Number(limits?.tasks ?? 0);
  return {
    memory: fmtSizeBytes(usage?.memory_bytes) + (memLimit > 0 ? ` of ${fmtNumber(memLimit)} MB` : ''),
    processes: fmtNumber(usage?.tasks) + (taskLimit > 0 ? ` of ${fmtNumber(taskLimit)}` : ''),
    cpu: Number(usage?.cpu_seconds ?? 0).toFixed(1) + ' s',
  };
}

// The "Limits" lines of the own resource view.
export function limitLines(limits: any): [string, string][] {
  const noLimit = (v: unknown, text: (n: number) => string) =>
    typeof v === 'number' && v > 0 ? text(v) : 'no limit';
  return [
    ['CPU', noLimit(limits?.cpu_percent, (n) => `${n}% (100% = one core)`)],
    ['Memory', noLimit(limits?.memory_mb, (n) => `${fmtNumber(n)} MB`)],
    ['Processes', noLimit(limits?.tasks, (n) => fmtNumber(n))],
    ['I/O priority', typeof limits?.io_weight === 'number' && limits.io_weight > 0 ? String(limits.io_weight) : 'default'],
  ];
}

// The own password change: the body, or the mismatch text when the two new
// passwords differ. While acting as the account the current one is not asked.
export function passwordChange(
  current: string,
  password: string,
  repeat: string,
): { body: { current: string; password: string } } | { error: string } {
  if (password !== repeat) return { error: "The two new passwords don't match." };
  return { body: { current, password } };
}
