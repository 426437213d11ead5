import { useEffect, useRef, useState } from 'preact/hooks';
import { apiGet, apiPost } from '../api/client';
import './jobs.css';

/** The panel keeps at most this many of the newest output characters. */
export const OUTPUT_LIMIT = 400_000;

interface JobView {
  title?: string;
  command?: string;
  started?: string;
  user?: string;
}

/** The exit code of a "done" event: the integer after "exit=", else 0. */
export function exitCode(data: string): number {
  const m = /exit=(-?\d+)/.exec(data);
  return m ? parseInt(m[1], 10) : 0;
}

/** `output` with one event's lines added, cut to the newest OUTPUT_LIMIT characters. */
export function appendOutput(output: string, data: string): string {
  const next = output + data + '\n';
  return next.length > OUTPUT_LIMIT ? next.slice(next.length - OUTPUT_LIMIT) : next;
}

/** The live output of a background job, followed over its event stream. */
export function JobPanel({ id, onEnd }: { id: string; onEnd?: (code: number) => void }) {
  const [output, setOutput] = useState('');
  const [code, setCode] = useState<number | null>(null);
  const [view, setView] = useState<JobView | null>(null);
  const [follow, setFollow] = useState(true);
  const pre = useRef<HTMLPreElement>(null);
  const endRef = useRef(onEnd);
  endRef.current = onEnd;

  useEffect(() => {
    let live = true;
    const base = `/api/jobs/${encodeURIComponent(id)}`;
    setOutput('');
    setCode(null);
    setView(null);
    const loadView = () =>
      apiGet<JobView>(base).then(
        (v) => live && setView(v),
        () => {},
      );
    void loadView();

    const stream = new EventSource(`${base}/sse`);
    // Whether an event carried an id. A stream without ids starts again
    // with the job's buffered output on every connection, so the output
    // is cleared whenever it (re)opens. Once an id has been seen, the
    // browser reconnects with Last-Event-ID and the server sends only what
    // follows it, so what is shown stays.
    let resumes = false;
    stream.addEventListener('open', () => {
      if (!resumes) setOutput('');
    });
    stream.addEventListener('output', (e) => {
      const ev = e as MessageEvent<string>;
      if (ev.lastEventId) resumes = true;
      setOutput((o) => appendOutput(o, ev.data));
    });
    stream.addEventListener('done', (e) => {
      const c = exitCode((e as MessageEvent<string>).data ?? '');
      stream.close();
      setCode(c);
      void loadView();
      endRef.current?.(c);
    });
    return () => {
      live = false;
      stream.close();
    };
  }, [id]);

  useEffect(() => {
    if (follow && pre.current) pre.current.scrollTop = pre.current.scrollHeight;
  }, [output, follow]);

  const running = code === null;
  const badge = running ? 'running' : code === 0 ? 'finished' : `exit ${code}`;
  const logUrl = `/api/jobs/${encodeURIComponent(id)}/log`;

  return (
    <section class="job-panel" aria-label="Job log">
      <header class="job-head">
        <strong class="job-title">{view?.title || 'Job'}</strong>
        <span class={`job-badge ${running ? 'job-running' : code === 0 ? 'job-ok' : 'job-failed'}`}>{badge}</span>
        <span class="job-tools">
          <label class="job-follow">
            <input type="checkbox" checked={follow} onChange={(e) => setFollow(e.currentTarget.checked)} />
            follow
          </label>
          {running && (
            <button
              type="button"
              onClick={() => {
                apiPost(`/api/jobs/${encodeURIComponent(id)}/cancel`, {}).catch(() => {});
              }}
            >
              Cancel
            </button>
          )}
          <button type="button" onClick={() => window.open(logUrl, '_blank', 'noopener,noreferrer')}>
            Full log
          </button>
        </span>
      </header>
      {view && (
        <p class="job-meta">
          <code>{view.command ?? ''}</code>
          {` · started ${view.started ?? ''} by ${view.user ?? ''}`}
        </p>
      )}
      <pre class="job-output" ref={pre}>
        {output || (running ? 'waiting for output…' : '(no output)')}
      </pre>
    </section>
  );
}
