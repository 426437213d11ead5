// The task queue for administrators: which consumer carries out DirectAdmin's
// task entries, what the panel's own processor has waiting, failed and done,
// a pass on demand, and retrying or discarding failed tasks.
import { useState } from 'preact/hooks';
import { apiPost, RequestError } from '../../api/client';
import { fmtDateTime } from '../../format';
import { useLoader } from '../../loader';
import { EmptyState, LoadError, Loading, PageHeader } from '../../ui/page';
import { Facts } from '../../ui/facts';
import { lines, taskSummary, type TaskOutcome, type TasksView } from './logic';
import { Table } from '../../ui/table';
import './tasks.css';

function errorText(e: unknown): string {
  if (e instanceof RequestError || e instanceof Error) return e.message;
  return String(e);
}

function RecentRow(props: { o: TaskOutcome }) {
  const [open, setOpen] = useState(false);
  const o = props.o;
  return (
    <li>
      <button type="button" class="task-recent" aria-expanded={open} onClick={() => setOpen(!open)}>
        {fmtDateTime(o.finished) + ' '}
        <span class={o.ok ? 'task-ok' : 'task-failed'}>{o.ok ? 'done' : 'failed'}</span>
        {' ' + taskSummary(o.task)}
        {o.note ? ' \u2014 ' + o.note : ''}
      </button>
      {o.error && <div class="state-error">{o.error}</div>}
      {open && (
        <div class="task-detail">
        <Facts
          rows={[
            ['Written', lines(o.written)],
            ['Deleted', lines(o.deleted)],
            ['Commands', lines(o.commands)],
            ['Backup', o.backup_dir || '\u2014'],
          ]}
        />
        </div>
      )}
    </li>
  );
}

export function TaskQueueScreen(_props: { params?: Record<string, string> }) {
  const view = useLoader<TasksView>('/api/admin/tasks');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const v = view.data;
  const zorvik = v?.mode === 'zorvik';

  async function act(path: string, body: unknown, done: string) {
    setBusy(true);
    setMessage(null);
    try {
      await apiPost(path, body);
      setMessage({ text: done, error: false });
    } catch (e) {
      setMessage({ text: errorText(e), error: true });
    } finally {
      setBusy(false);
      view.reload();
    }
  }
  const failedAction = (ids: string[], action: 'retry' | 'discard') =>
    act('/api/admin/tasks/failed', { ids, action }, action === 'retry' ? 'Queued again.' : 'Discarded.');

  const actions = (
    <>
      <button type="button" onClick={view.reload}>
        Refresh
      </button>
      {zorvik && (
        <button type="button" disabled={busy} onClick={() => act('/api/admin/tasks/run', {}, 'Queue processed.')}>
          Run now
        </button>
      )}
    </>
  );
  const subtitle = v
    ? zorvik
      ? 'ZorvikPanel carries out queued work itself'
      : "Queued work is carried out by DirectAdmin's dataskq"
    : undefined;

  if (!v) {
    return (
      <>
        <PageHeader title="Task queue" />
        {view.error ? <LoadError error={view.error} /> : <Loading />}
      </>
    );
  }
  const st = v.status;
  const failed = v.failed ?? [];
  const pending = v.pending ?? [];
  const recent = v.recent ?? [];
  const waiting = v.dataskq_pending ?? [];

  return (
    <>
      <PageHeader title="Task queue" subtitle={subtitle} actions={actions} />
      {message && (
        <p class={message.error ? 'state-error' : 'task-message'} role={message.error ? 'alert' : 'status'}>
          {message.text}
        </p>
      )}
      <section>
        <h2>Processor</h2>
        {zorvik && st ? (
          <Facts
            rows={[
              ['Mode', 'ZorvikPanel (task_processor=zorvik)'],
              ['Loop', st.running ? 'running' : 'stopped'],
              ['Last run', fmtDateTime(st.last_run)],
              ['Since start', `${st.processed} done, ${st.failed} failed`],
              ['Queue directory', v.queue_dir ?? ''],
            ]}
          />
        ) : (
          <Facts
            rows={[
              ['Mode', 'DirectAdmin (task_processor=directadmin, the default)'],
              ['Waiting in data/task.queue', String(waiting.length)],
            ]}
          />
        )}
        {st?.last_error && (
          <p class="state-error" role="alert">
            {st.last_error}
          </p>
        )}
        {v.note && <p class="ui-note">{v.note}</p>}
      </section>
      <section>
        <h2>Handled by ZorvikPanel</h2>
        <Table>
          <thead>
            <tr>
              <th scope="col">Task</th>
              <th scope="col">What</th>
            </tr>
          </thead>
          <tbody>
            {(v.supported ?? []).map((k) => (
              <tr key={k.Task}>
                <td>
                  <code>{k.Task}</code>
                </td>
                <td>{k.What}</td>
              </tr>
            ))}
          </tbody>
        </Table>
        <p class="ui-note">
          In this mode a change that needs any other task kind (web-server rewrites, certificate issuance, spam
          filters, vacation, backups, account deletion) is refused at preview time.
        </p>
      </section>
      {!zorvik && waiting.length > 0 && (
        <section>
          <h2>Waiting for DirectAdmin</h2>
          <ul class="task-list">
            {waiting.map((t, i) => (
              <li key={i}>{taskSummary(t)}</li>
            ))}
          </ul>
        </section>
      )}
      {zorvik && (
        <>
          <section>
            <h2>{`Pending (${pending.length})`}</h2>
            {pending.length === 0 ? (
              <EmptyState>Nothing waiting.</EmptyState>
            ) : (
              <ul class="task-list">
                {pending.map((t, i) => (
                  <li key={i}>{taskSummary(t)}</li>
                ))}
              </ul>
            )}
          </section>
          <section>
            <h2>{`Failed (${failed.length})`}</h2>
            {failed.length > 0 && (
              <button type="button" disabled={busy} onClick={() => failedAction(failed.map((o) => o.id), 'retry')}>
                Retry all
              </button>
            )}
            <ul class="task-list">
              {failed.map((o) => (
                <li key={o.id}>
                  {fmtDateTime(o.finished) + ' ' + taskSummary(o.task)}
                  {o.error && <div class="state-error">{o.error}</div>}
                  <button
                    type="button"
                    aria-label={'Retry ' + fmtDateTime(o.finished) + ' ' + taskSummary(o.task)}
                    disabled={busy}
                    onClick={() => failedAction([o.id], 'retry')}
                  >
                    Retry
                  </button>
                  <button
                    type="button"
                    aria-label={'Discard ' + fmtDateTime(o.finished) + ' ' + taskSummary(o.task)}
                    disabled={busy}
                    onClick={() => failedAction([o.id], 'discard')}
                  >
                    Discard
                  </button>
                </li>
              ))}
            </ul>
          </section>
          <section>
            <h2>Recent</h2>
            {recent.length === 0 ? (
              <EmptyState>No tasks processed yet.</EmptyState>
            ) : (
              <ul class="task-list">
                {recent.map((o) => (
                  <RecentRow key={o.id} o={o} />
                ))}
              </ul>
            )}
          </section>
        </>
      )}
    </>
  );
}
