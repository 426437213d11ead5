// The task queue's view and the one-line summary of a queued task.

export interface TaskOutcome {
  id: string;
  task: string;
  ok?: boolean;
  error?: string;
  note?: string;
  finished?: string;
  written?: string[];
  deleted?: string[];
  commands?: string[];
  backup_dir?: string;
}

export interface TasksView {
  mode: 'zorvik' | 'directadmin';
  status?: { running: boolean; last_run: string; processed: number; failed: number; last_error?: string };
  queue_dir?: string;
  dataskq_pending?: string[];
  note?: string;
  supported?: { Task: string; What: string }[];
  pending?: string[];
  failed?: TaskOutcome[];
  recent?: TaskOutcome[];
}

const MAX_VALUE = 60;

// The task text read as a URL query: the action (or "?"), then every other
// key as key=value with values cut to 60 characters and "…", two spaces
// between the parts.
export function taskSummary(task: string): string {
  const q = new URLSearchParams(task);
  const parts = [q.get('action') || '?'];
  for (const [k, v] of q) {
    if (k === 'action') continue;
    parts.push(k + '=' + (v.length > MAX_VALUE ? v.slice(0, MAX_VALUE) + '\u2026' : v));
  }
  return parts.join('  ');
}

// A list shown one item per line, or "—" when empty.
export function lines(list: string[] | undefined): string {
  return list && list.length > 0 ? list.join('\n') : '\u2014';
}
