// Review-then-apply: every change goes to the server first as a dry run;
// "Apply" then sends exactly the reviewed body to the reviewed path.
import { useMemo, useRef, useState } from 'preact/hooks';
import { apiPost } from '../api/client';

export interface PreviewChange {
  kind: string;
  target: string;
  new?: boolean;
  why?: string;
  diff?: string;
}

/** The dry-run reply as the review reads it. */
export interface DryRunReply {
  title?: string;
  changes?: PreviewChange[];
  [key: string]: any;
}

/** The reply of a real apply. */
export interface AppliedReply {
  no_change?: boolean;
  result?: { written?: string[]; tasks?: string[]; backup_dir?: string } | null;
  [key: string]: any;
}

// The reason the server gives a queued task in a preview.
const QUEUED_FOR = 'appended to task.queue for ';
const CANNOT_RUN = 'CANNOT RUN: ';
export const OWN_PROCESSOR = "ZorvikPanel's task processor";

/** The consumer a preview's tasks go to, "" when it queues none. */
export function taskProcessorOf(preview: DryRunReply | null): string {
  const task = preview?.changes?.find((c) => c.kind === 'task' && c.why?.startsWith(QUEUED_FOR));
  return task ? task.why!.slice(QUEUED_FOR.length) : '';
}

/** Why the task processor refuses a preview's change set, "" when it does not. */
export function refusedTaskOf(preview: DryRunReply | null): string {
  const task = preview?.changes?.find((c) => c.kind === 'task' && c.why?.startsWith(CANNOT_RUN));
  return task ? task.why!.slice(CANNOT_RUN.length) : '';
}

// When the panel's own processor has the tasks, a screen's onDone runs once
// more after this long, so what the tasks did shows without a reload.
export const OWN_TASKS_SETTLE_MS = 1500;

export interface ChangeRequest {
  preview: DryRunReply | null;
  pendingBody: unknown;
  pendingPath: string | null;
  busy: boolean;
  error: string;
  done: AppliedReply | null;
  start(body: unknown): Promise<void>;
  startAt(name: string, body: unknown): Promise<void>;
  confirm(): Promise<void>;
  cancel(): void;
  clearDone(): void;
  setError(text: string): void;
}

interface State {
  preview: DryRunReply | null;
  pendingBody: unknown;
  pendingPath: string | null;
  busy: boolean;
  error: string;
  done: AppliedReply | null;
}

const IDLE: State = { preview: null, pendingBody: undefined, pendingPath: null, busy: false, error: '', done: null };

/** The dry-run address of a path: "dry_run=1" added after "?" or "&". */
export function dryRunUrl(path: string): string {
  return path + (path.includes('?') ? '&' : '?') + 'dry_run=1';
}

/** The message of a failed request. */
export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/**
 * One writing action of a screen. `path` may hold "__name__", which
 * startAt replaces with the URL-encoded name; `onDone` runs with the
 * applied reply.
 */
export function useChangeRequest(path: string, onDone?: (reply: any) => void): ChangeRequest {
  const [state, setState] = useState<State>(IDLE);
  // The latest state and arguments, for callbacks created on earlier renders.
  const cur = useRef(state);
  cur.current = state;
  const args = useRef({ path, onDone });
  args.current = { path, onDone };

  const actions = useMemo(() => {
    const update = (changes: Partial<State>) => {
      cur.current = { ...cur.current, ...changes };
      setState(cur.current);
    };

    const dryRun = async (target: string, body: unknown) => {
      update({ busy: true, error: '' });
      try {
        const reply = await apiPost<DryRunReply>(dryRunUrl(target), body);
        update({ preview: reply ?? {}, pendingBody: body, pendingPath: target, done: null });
      } catch (e) {
        update({ error: errorText(e) });
      } finally {
        update({ busy: false });
      }
    };

    return {
      start: (body: unknown) => dryRun(args.current.path, body),
      startAt: (name: string, body: unknown) =>
        dryRun(args.current.path.split('__name__').join(encodeURIComponent(name)), body),
      confirm: async () => {
        const { pendingPath, pendingBody, preview } = cur.current;
        if (pendingPath === null) return;
        update({ busy: true, error: '' });
        try {
          const reply = await apiPost<AppliedReply>(pendingPath, pendingBody);
          const processor = taskProcessorOf(preview);
          const done = { ...(reply ?? {}) };
          if (processor) done.task_processor = processor;
          update({ preview: null, pendingBody: undefined, pendingPath: null, done });
          args.current.onDone?.(reply);
          if (processor === OWN_PROCESSOR && reply?.result?.tasks?.length) {
            setTimeout(() => args.current.onDone?.(reply), OWN_TASKS_SETTLE_MS);
          }
        } catch (e) {
          update({ error: errorText(e) });
        } finally {
          update({ busy: false });
        }
      },
      cancel: () => update({ preview: null, pendingBody: undefined, pendingPath: null, error: '' }),
      clearDone: () => update({ done: null }),
      setError: (text: string) => update({ error: text }),
    };
  }, []);

  return { ...state, ...actions };
}

/** The first request with a preview, a done reply or an error, if any. */
export function firstActive(reqs: ChangeRequest[]): ChangeRequest | null {
  return reqs.find((r) => r.preview !== null || r.done !== null || r.error !== '') ?? null;
}
