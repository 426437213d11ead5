// The pure parts of the host-tool screens: the texts they show, the order and
// filter of the process list, and the request bodies.

export interface ServiceRow {
  name: string;
  monitored: boolean;
  unit: string;
  active: string;
  running: boolean;
  enabled: string;
  pid?: number;
  memory_bytes?: number;
}

export type ServiceVerb = 'start' | 'stop' | 'restart' | 'reload';

/** The actions a row offers: start when stopped, the other three when running. */
export function serviceVerbs(s: ServiceRow): ServiceVerb[] {
  return s.running ? ['reload', 'restart', 'stop'] : ['start'];
}

/** Restart and stop interrupt what depends on the service: they ask first. */
export function needsConfirm(verb: ServiceVerb): boolean {
  return verb === 'restart' || verb === 'stop';
}

export function confirmText(verb: ServiceVerb, name: string): string {
  return `${verb === 'stop' ? 'Stopping' : 'Restarting'} ${name} interrupts everything that depends on it. Continue?`;
}

/** The note after a done action. */
export function actionDoneText(verb: string, name: string, output: unknown): string {
  const out = typeof output === 'string' ? output : '';
  return `${verb} ${name}: done` + (out ? ` — ${out}` : '');
}

export interface ProcessRow {
  pid: number;
  user: string;
  cpu: number;
  rss: number;
  mem: number;
  state: string;
  started: string;
  command: string;
}

export type ProcessOrder = 'cpu' | 'memory' | 'pid' | 'user';

/** The rows the process monitor draws at most. */
export const MAX_DRAWN_PROCESSES = 400;

/**
 * The processes kept by the filter (command or user containing the
 * lower-cased text, or the pid equal to it), in the chosen order.
 */
export function filterProcesses(list: ProcessRow[], filter: string, order: ProcessOrder): ProcessRow[] {
  const f = filter.trim().toLowerCase();
  const kept = f
    ? list.filter((p) => p.command.toLowerCase().includes(f) || p.user.toLowerCase().includes(f) || String(p.pid) === f)
    : list.slice();
  const by: Record<ProcessOrder, (a: ProcessRow, b: ProcessRow) => number> = {
    cpu: (a, b) => b.cpu - a.cpu,
    memory: (a, b) => b.rss - a.rss,
    pid: (a, b) => a.pid - b.pid,
    user: (a, b) => (a.user < b.user ? -1 : a.user > b.user ? 1 : 0),
  };
  return kept.sort(by[order]);
}

export interface Load {
  load1: number;
  load5: number;
  load15: number;
  cpus: number;
  running?: number;
  total?: number;
}

export function processSubtitle(load: Load | undefined, count: number): string {
  const l = load ?? { load1: 0, load5: 0, load15: 0, cpus: 0 };
  return `Load ${l.load1.toFixed(2)} / ${l.load5.toFixed(2)} / ${l.load15.toFixed(2)} on ${l.cpus} CPU(s) · ${count} processes`;
}

export type Signal = 'TERM' | 'KILL';

export function killBody(signal: Signal, confirmRoot: boolean) {
  return { signal, confirm_root: confirmRoot };
}

export function sentText(signal: Signal, p: ProcessRow): string {
  return `Sent ${signal} to ${p.pid} (${p.command.slice(0, 40)})`;
}

export function rootWarning(p: ProcessRow): string {
  return `PID ${p.pid} (${p.command.slice(0, 60)}) runs as root. Killing system processes can take the server down.`;
}

export function packagesSubtitle(count: number, manager: string): string {
  return `${count} update(s) available via ${manager}`;
}

/** "<d>d <h>h <m>m" of whole seconds. */
export function uptimeText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 86400)}d ${Math.floor((s % 86400) / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

/** The meter level of a filesystem's use: warning from 80 %, over from 95 %. */
export function fsLevel(percent: number): '' | 'warn' | 'over' {
  return percent >= 95 ? 'over' : percent >= 80 ? 'warn' : '';
}

/** Inodes used in whole percent, "—" without a total. */
export function inodeText(used: number, total: number): string {
  if (!total) return '—';
  return `${Math.round((used / total) * 100)} %`;
}

/** The status lines as DirectAdmin reported them, sorted by key. */
export function licenseRows(license: Record<string, string> | undefined): [string, string][] {
  if (!license) return [];
  return Object.keys(license)
    .sort()
    .map((k) => [k, license[k]]);
}
