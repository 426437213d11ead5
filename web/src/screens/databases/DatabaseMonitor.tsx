// The database monitor: the server's status figures and its threads, with
// a reviewed kill of one thread.
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { fmtNumber } from '../../format';
import { EmptyState, LoadError, Loading, PageHeader } from '../../ui/page';
import {
  connectionsText,
  databasesLabel,
  monitorSubtitle,
  queryText,
  uptimeText,
  type MonitorInfo,
  type ServerProcess,
} from './logic';
import { Table } from '../../ui/table';
import './databases.css';

export function DatabaseMonitorScreen(_props: { params?: Record<string, string> }) {
  const info = useLoader<MonitorInfo>('/api/admin/mysql/info');
  const procs = useLoader<{ processes?: ServerProcess[] | null }>('/api/admin/mysql/processes');
  const kill = useChangeRequest('/api/admin/mysql/processes/__name__/kill', procs.reload);
  const i = info.data?.info;
  const list = procs.data?.processes ?? [];

  return (
    <>
      <PageHeader
        title="Database monitor"
        subtitle={info.data ? monitorSubtitle(info.data) : undefined}
        actions={
          <button
            type="button"
            onClick={() => {
              info.reload();
              procs.reload();
            }}
          >
            Refresh
          </button>
        }
      />
      {info.loading && !info.data ? (
        <Loading />
      ) : info.error && !info.data ? (
        <LoadError error={info.error} />
      ) : i ? (
        <>
          <section class="ui-panel db-figures" aria-label="Figures">
            <Figure label="Connections" value={connectionsText(i)} />
            <Figure label="Running queries" value={fmtNumber(i.threads_running ?? 0)} />
            <Figure label="Uptime" value={uptimeText(i.uptime_seconds)} />
            <Figure label={databasesLabel(i)} value={fmtNumber(i.databases ?? 0)} />
            <Figure label="Slow queries since start" value={fmtNumber(i.slow_queries ?? 0)} />
          </section>
          <section class="ui-panel" aria-labelledby="db-server-h">
            <h2 id="db-server-h">Server</h2>
            <dl class="ui-facts">
              <div>
                <dt>Version</dt>
                <dd>{i.version || '—'}</dd>
              </div>
              <div>
                <dt>Data directory</dt>
                <dd>{i.datadir || '—'}</dd>
              </div>
              <div>
                <dt>Questions since start</dt>
                <dd>{fmtNumber(i.questions ?? 0)}</dd>
              </div>
            </dl>
          </section>
        </>
      ) : null}
      <section class="ui-panel" aria-labelledby="db-procs-h">
        <h2 id="db-procs-h">Processes</h2>
        <ReviewPanel req={kill} applyLabel="Kill process" />
        {procs.loading && !procs.data ? (
          <Loading />
        ) : procs.error && !procs.data ? (
          <LoadError error={procs.error} />
        ) : list.length === 0 ? (
          <EmptyState>No processes.</EmptyState>
        ) : (
          <Table>
            <thead>
              <tr>
                <th scope="col">Id</th>
                <th scope="col">User</th>
                <th scope="col">Host</th>
                <th scope="col">Database</th>
                <th scope="col">Command</th>
                <th scope="col">Time</th>
                <th scope="col">State</th>
                <th scope="col">Query</th>
                <th scope="col">
                  <span class="visually-hidden">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {list.map((p) => (
                <tr key={p.id}>
                  <td>{p.id}</td>
                  <td>{p.user}</td>
                  <td>{p.host}</td>
                  <td>{p.db}</td>
                  <td>{p.command}</td>
                  <td>{`${p.time ?? 0}s`}</td>
                  <td>{p.state}</td>
                  <td class="db-query">{queryText(p.info)}</td>
                  <td>
                    <button
                      type="button"
                      aria-label={'Kill query ' + p.id}
                      disabled={kill.busy}
                      onClick={() => kill.startAt(String(p.id), {})}
                    >
                      Kill
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </Table>
        )}
      </section>
    </>
  );
}

function Figure(props: { label: string; value: string }) {
  return (
    <div class="db-figure">
      <span class="db-figure-label">{props.label}</span>
      <span class="db-figure-value">{props.value}</span>
    </div>
  );
}
