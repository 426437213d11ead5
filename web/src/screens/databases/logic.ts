// The pure parts of the database screens: the texts built from the replies,
// the request bodies the forms send, and the multipart import.
import { getCsrfToken, RequestError } from '../../api/client';
import { fmtLimit, fmtNumber, fmtSizeBytes } from '../../format';

/** One database-level grant. */
export interface DBGrant {
  user: string;
  host: string;
  all?: boolean;
  privileges?: string[] | null;
}

export interface Database {
  name: string;
  size_bytes?: number;
  tables?: number;
  users?: DBGrant[] | null;
}

export interface DBUser {
  name: string;
  hosts?: string[] | null;
  databases?: string[] | null;
}

/** The reply of GET /api/user/mysql. */
export interface MySQLOverview {
  limit?: number | string;
  used?: number;
  version?: string;
  phpmyadmin?: boolean;
  prefix?: string;
  databases?: Database[] | null;
  users?: DBUser[] | null;
  privileges?: string[] | null;
  policy?: { min_length?: number } | null;
}

/** "<used> database(s) of <limit> · server <version>" ("—" without a version). */
export function mysqlSubtitle(o: MySQLOverview): string {
  return `${fmtNumber(o.used ?? 0)} database(s) of ${fmtLimit(o.limit)} · server ${o.version || '—'}`;
}

/** True when no further database may be created. */
export function atLimit(o: MySQLOverview): boolean {
  if (o.limit === undefined || o.limit === null || o.limit === 'unlimited') return false;
  const limit = Number(o.limit);
  return Number.isFinite(limit) && (o.used ?? 0) >= limit;
}

/** The badge of a grant: "all" or "<n> privs". */
export function grantBadge(g: DBGrant): string {
  return g.all ? 'all' : `${(g.privileges ?? []).length} privs`;
}

/** The ticked names in the server's order. */
export function orderedPrivileges(all: string[], ticked: Set<string>): string[] {
  return all.filter((p) => ticked.has(p));
}

/** The privileges a grant holds, as ticks. */
export function grantTicks(all: string[], g: DBGrant): Set<string> {
  return new Set(g.all ? all : (g.privileges ?? []));
}

/** Host patterns from comma-separated text: trimmed, empty parts dropped. */
export function splitHosts(text: string): string[] {
  return text
    .split(',')
    .map((h) => h.trim())
    .filter((h) => h !== '');
}

export type UserMode = 'new' | 'existing' | 'none';

export interface CreateDBForm {
  name: string;
  mode: UserMode;
  user: string; // the new user's suffix
  existing: string; // the chosen existing user
  password: string;
}

export const NEW_DATABASE: CreateDBForm = { name: '', mode: 'new', user: '', existing: '', password: '' };

/** The body of POST /api/user/mysql/databases. */
export function createDBBody(f: CreateDBForm): {
  name: string;
  user_mode: UserMode;
  db_user: string;
  password: string;
} {
  const name = f.name.trim();
  switch (f.mode) {
    case 'new':
      return { name, user_mode: 'new', db_user: f.user.trim() || name, password: f.password };
    case 'existing':
      return { name, user_mode: 'existing', db_user: f.existing, password: '' };
    default:
      return { name, user_mode: 'none', db_user: '', password: '' };
  }
}

/** The body of POST /api/user/mysql/users. */
export function createUserBody(name: string, password: string, hosts: string) {
  return { name: name.trim(), password, hosts: splitHosts(hosts) };
}

/** The question asked before an import. */
export function importQuestion(file: string, db: string): string {
  return `Import ${file} into ${db}? Statements in the file run as-is; existing tables with the same names may be replaced.`;
}

/** The file types the import offers. */
export const IMPORT_ACCEPT = '.sql,.gz,.sql.gz';

export function exportUrl(db: string): string {
  return '/api/user/mysql/databases/' + encodeURIComponent(db) + '/export';
}

/**
 * The direct import: the file as the multipart field "file", with the CSRF
 * header and the same-origin cookies. Rejects with the server's message
 * (RequestError) or "Import failed." when the reply has none.
 */
export async function importDump(db: string, file: File): Promise<void> {
  const form = new FormData();
  form.append('file', file, file.name);
  const headers: Record<string, string> = { Accept: 'application/json' };
  const csrf = getCsrfToken();
  if (csrf !== '') headers['X-CSRF-Token'] = csrf;
  const res = await fetch(`/api/user/mysql/databases/${encodeURIComponent(db)}/import`, {
    method: 'POST',
    headers,
    credentials: 'same-origin',
    body: form,
  });
  if (res.ok) return;
  let message = '';
  let code = 'error';
  try {
    const data = await res.json();
    if (typeof data?.error?.message === 'string') message = data.error.message;
    if (typeof data?.error?.code === 'string' && data.error.code !== '') code = data.error.code;
  } catch {
    // not JSON: no message of the server's
  }
  throw new RequestError(res.status, code, message || 'Import failed.');
}

// --- The database monitor -----------------------------------------------------

export interface ServerInfo {
  version?: string;
  uptime_seconds?: number;
  threads_connected?: number;
  max_connections?: number;
  threads_running?: number;
  databases?: number;
  total_size_bytes?: number;
  slow_queries?: number;
  datadir?: string;
  questions?: number;
}

export interface MonitorInfo {
  info?: ServerInfo;
  custombuild?: { install?: string; version?: string };
}

export interface ServerProcess {
  id: number;
  user?: string;
  host?: string;
  db?: string;
  command?: string;
  time?: number;
  state?: string;
  info?: string;
}

/** version · "CustomBuild " + install + " " + version. */
export function monitorSubtitle(m: MonitorInfo): string {
  const cb = m.custombuild ?? {};
  return `${m.info?.version || '—'} · CustomBuild ${cb.install ?? ''} ${cb.version ?? ''}`.trimEnd();
}

/** "<days>d <hours>h". */
export function uptimeText(seconds: number | undefined): string {
  const s = Math.max(0, Math.floor(seconds ?? 0));
  return `${Math.floor(s / 86400)}d ${Math.floor((s % 86400) / 3600)}h`;
}

export function connectionsText(i: ServerInfo): string {
  return `${fmtNumber(i.threads_connected ?? 0)} / ${fmtNumber(i.max_connections ?? 0)}`;
}

export function databasesLabel(i: ServerInfo): string {
  return 'User databases · ' + fmtSizeBytes(i.total_size_bytes ?? 0);
}

/** The first 300 characters of a query. */
export function queryText(info: string | undefined): string {
  return [...(info ?? '')].slice(0, 300).join('');
}
