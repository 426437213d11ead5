// ClamAV screens: texts and selections shared by the scan screen and the
// administrator's overview.

export interface Finding {
  path: string;
  signature: string;
}

export interface ScanRecord {
  id: string;
  job_id?: string;
  path: string;
  started: string;
  status: string;
  count?: number;
  found?: Finding[];
  handled?: Record<string, string>;
}

/** The badge of a scan status: its label and tone. */
export function statusBadge(status: string): { label: string; tone: 'good' | 'bad' | 'plain' } {
  if (status === 'clean') return { label: 'clean', tone: 'good' };
  if (status === 'infected') return { label: 'infected', tone: 'bad' };
  if (status === 'running') return { label: 'scanning', tone: 'plain' };
  return { label: 'error', tone: 'bad' };
}

/** A path under the home as "~/" and the rest; other paths unchanged. */
export function homePath(path: string, home: string | undefined): string {
  if (!home) return path;
  if (path === home) return '~';
  return path.startsWith(home + '/') ? '~/' + path.slice(home.length + 1) : path;
}

/** The findings that have no handled state yet. */
export function openFindings(scan: ScanRecord): string[] {
  return (scan.found ?? []).filter((f) => !scan.handled?.[f.path]).map((f) => f.path);
}
