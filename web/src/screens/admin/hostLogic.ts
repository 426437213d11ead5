// The logic of the log viewer, the brute-force monitor and the two settings
// screens, kept apart from the components so it is tested on its own.
import { fmtSizeBytes } from '../../format';

// --- Log viewer ----------------------------------------------------------------

export interface LogRow {
  id: string;
  name: string;
  group: string;
  path?: string;
  size: number;
  exists: boolean;
}

export interface LogRead {
  file: { path: string };
  result: { size: number; matched?: number; truncated: boolean; lines: string[] | null };
}

export const LINE_COUNTS = [100, 200, 500, 1000, 2000, 5000];
export const DEFAULT_LINES = 200;

/** The option text of a catalogue row. */
export function logOptionLabel(l: LogRow): string {
  return l.exists ? `${l.name} (${fmtSizeBytes(l.size)})` : `${l.name} (not present)`;
}

/** The rows by group, groups in the order they first appear. */
export function logGroups(logs: LogRow[]): { group: string; logs: LogRow[] }[] {
  const out: { group: string; logs: LogRow[] }[] = [];
  for (const l of logs) {
    let g = out.find((x) => x.group === l.group);
    if (!g) {
      g = { group: l.group, logs: [] };
      out.push(g);
    }
    g.logs.push(l);
  }
  return out;
}

/** The address of one read: the count, and the filter when one is set. */
export function logReadPath(id: string, lines: number, filter: string): string {
  let p = `/api/admin/logs/${encodeURIComponent(id)}?lines=${lines}`;
  if (filter !== '') p += '&grep=' + encodeURIComponent(filter);
  return p;
}

/** The line above the text: path, size, matches, whether only the end shows. */
export function logSummary(r: LogRead): string {
  let s = `${r.file.path} · ${fmtSizeBytes(r.result.size)}`;
  if (r.result.matched !== undefined) s += ` · ${r.result.matched} match(es)`;
  if (r.result.truncated) s += ' · showing the end of the file';
  return s;
}

// --- Brute force monitor -------------------------------------------------------

export interface BruteEntryView {
  key: string;
  total: number;
  counts: Record<string, number>;
  first_entry: string;
  last_entry: string;
}

export interface BruteLogView {
  id: string;
  time: string;
  ip: string;
  filter: string;
  attempts: number;
  log: string;
}

export interface BruteView {
  config: {
    enabled: boolean;
    brutecount: number;
    ip_brutecount: number;
    user_brutecount: number;
    brute_force_time_limit: number;
  };
  firewall: string;
  ips: BruteEntryView[] | null;
  users: BruteEntryView[] | null;
  log: BruteLogView[] | null;
}

export const BRUTE_PATH = '/api/admin/brute-force?log=200';

export function bruteSubtitle(v: BruteView): string {
  const c = v.config;
  return [
    c.enabled ? 'Enabled' : 'Disabled',
    `block after ${c.brutecount} attempts (IP ${c.ip_brutecount}, user ${c.user_brutecount}) within ${c.brute_force_time_limit}s`,
    `firewall: ${v.firewall}`,
  ].join(' · ');
}

/** Each filter name and its count, "name: n", joined by ", ". */
export function filtersText(counts: Record<string, number> | null | undefined): string {
  return Object.entries(counts ?? {})
    .map(([k, n]) => `${k}: ${n}`)
    .join(', ');
}

export function blockBody(e: BruteEntryView): { ip: string; comment: string } {
  return { ip: e.key, comment: `brute force (${e.total} attempts)` };
}

export const LOG_DETAIL_CHARS = 300;

// --- Settings ------------------------------------------------------------------

export interface PanelSettingsView {
  effective: Record<string, string>;
  sources: Record<string, string>;
  custom: Record<string, string>;
  zorvik_keys: string[];
  override_path: string;
  da_conf_path: string;
}

export interface SettingRow {
  key: string;
  value: string;
  source: string;
  zorvik: boolean;
  custom: boolean;
}

const SOURCE_LABELS: Record<string, string> = {
  custom: 'custom',
  directadmin: 'directadmin.conf',
  default: 'default',
};

/** The edits that change something: a new key, or a value that differs. */
export function changedEdits(v: PanelSettingsView, edits: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, val] of Object.entries(edits)) {
    if (!(k in v.effective) || v.effective[k] !== val) out[k] = val;
  }
  return out;
}

/**
 * The rows: the added keys not yet in force first, then the keys in force
 * that hold the filter text, sorted.
 */
export function settingRows(v: PanelSettingsView, edits: Record<string, string>, filter: string): SettingRow[] {
  const changed = changedEdits(v, edits);
  const f = filter.trim().toLowerCase();
  const row = (key: string): SettingRow => ({
    key,
    value: key in edits ? edits[key] : (v.effective[key] ?? ''),
    source: key in changed ? 'unsaved' : (SOURCE_LABELS[v.sources[key]] ?? v.sources[key] ?? ''),
    zorvik: v.zorvik_keys.includes(key),
    custom: key in v.custom,
  });
  const added = Object.keys(edits).filter((k) => !(k in v.effective));
  const inForce = Object.keys(v.effective)
    .filter((k) => k.toLowerCase().includes(f))
    .sort();
  return [...added.map(row), ...inForce.map(row)];
}

export interface AdminSettingsView {
  effective: Record<string, string>;
  sources: Record<string, string>;
  da_conf_path: string;
  override_path: string;
}

const ADMIN_SOURCE_LABELS: Record<string, string> = {
  custom: 'custom override',
  directadmin: 'directadmin.conf',
  default: 'default',
};

/** The settings whose key or value holds the filter text, sorted by key. */
export function adminSettingRows(
  v: AdminSettingsView,
  filter: string,
): { key: string; value: string; source: string }[] {
  const f = filter.trim().toLowerCase();
  return Object.keys(v.effective)
    .sort()
    .filter((k) => k.toLowerCase().includes(f) || (v.effective[k] ?? '').toLowerCase().includes(f))
    .map((k) => ({
      key: k,
      value: v.effective[k],
      source: ADMIN_SOURCE_LABELS[v.sources[k]] ?? v.sources[k] ?? '',
    }));
}
