// Process monitor: the host's processes with load, a filter and an order,
// optional reloading every 5 seconds, and direct TERM and KILL signals; a
// root process needs a second, confirmed request.
import { useEffect, useRef, useState } from 'preact/hooks';
import { apiPost, RequestError } from '../../api/client';
import { fmtSizeBytes } from '../../format';
import { useLoader } from '../../loader';
import { errorText } from '../../review/change';
import { LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import {
  filterProcesses,
  killBody,
  MAX_DRAWN_PROCESSES,
  processSubtitle,
  rootWarning,
  sentText,
  type Load,
  type ProcessOrder,
  type ProcessRow,
  type Signal,
} from './sysLogic';
import { Table } from '../../ui/table';
import './systools.css';

const AUTO_REFRESH_MS = 5000;
const RELOAD_AFTER_KILL_MS = 400;

export function ProcessesScreen(_props: { params?: Record<string, string> }) {
  const listing = useLoader<{ processes: ProcessRow[]; load: Load }>('/api/admin/processes');
  const [filter, setFilter] = useState('');
  const [order, setOrder] = useState<ProcessOrder>('cpu');
  const [auto, setAuto] = useState(false);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<{ text: string; error: boolean } | null>(null);
  // The root process awaiting "Kill anyway", with the signal chosen for it.
  const [rootAsk, setRootAsk] = useState<{ p: ProcessRow; signal: Signal } | null>(null);

  const reload = useRef(listing.reload);
  reload.current = listing.reload;
  useEffect(() => {
    if (!auto) return;
    const t = setInterval(() => reload.current(), AUTO_REFRESH_MS);
    return () => clearInterval(t);
  }, [auto]);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const send = async (p: ProcessRow, signal: Signal, confirmRoot: boolean) => {
    setRootAsk(null);
    setBusy(true);
    setNote(null);
    try {
      await apiPost(`/api/admin/processes/${p.pid}/kill`, killBody(signal, confirmRoot));
      setNote({ text: sentText(signal, p), error: false });
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = setTimeout(() => {
        timer.current = null;
        reload.current();
      }, RELOAD_AFTER_KILL_MS);
    } catch (e) {
      if (e instanceof RequestError && e.code === 'confirm_root' && !confirmRoot) {
        setRootAsk({ p, signal });
      } else {
        setNote({ text: errorText(e), error: true });
      }
    } finally {
      setBusy(false);
    }
  };

  const l = listing.data;
  const kept = l ? filterProcesses(l.processes ?? [], filter, order) : [];
  return (
    <>
      <PageHeader
        title="Process monitor"
        subtitle={l ? processSubtitle(l.load, (l.processes ?? []).length) : undefined}
        actions={
          <>
            <input type="checkbox" id="proc-auto" checked={auto} onChange={(e) => setAuto(e.currentTarget.checked)} />
            <label for="proc-auto">auto-refresh</label>
            <button type="button" onClick={() => listing.reload()} disabled={listing.loading}>
              Refresh
            </button>
          </>
        }
      />
      <ReadOnlyBanner />
      {note && (
        <p class={note.error ? 'state-error' : 'sys-note'} role={note.error ? 'alert' : 'status'}>
          {note.text}
        </p>
      )}
      {rootAsk && (
        <div class="sys-confirm" role="alertdialog" aria-label="Root process">
          <span>{rootWarning(rootAsk.p)}</span>
          <button type="button" disabled={busy} onClick={() => void send(rootAsk.p, rootAsk.signal, true)}>
            Kill anyway
          </button>
          <button type="button" onClick={() => setRootAsk(null)}>
            Cancel
          </button>
        </div>
      )}
      {listing.loading && !l ? (
        <Loading />
      ) : listing.error && !l ? (
        <LoadError error={listing.error} />
      ) : l ? (
        <>
          <div class="sys-toolbar">
            <label for="proc-filter">Filter</label>
            <input id="proc-filter" type="search" value={filter} onInput={(e) => setFilter(e.currentTarget.value)} />
            <label for="proc-order">Order</label>
            <select id="proc-order" value={order} onChange={(e) => setOrder(e.currentTarget.value as ProcessOrder)}>
              <option value="cpu">by CPU</option>
              <option value="memory">by memory</option>
              <option value="pid">by PID</option>
              <option value="user">by user</option>
            </select>
            <span>{kept.length + ' shown'}</span>
          </div>
          <Table aria-label="Processes">
            <thead>
              <tr>
                <th scope="col">PID</th>
                <th scope="col">User</th>
                <th scope="col">CPU %</th>
                <th scope="col">Mem %</th>
                <th scope="col">Mem</th>
                <th scope="col">State</th>
                <th scope="col">Started</th>
                <th scope="col">Command</th>
                <th scope="col">
                  <span class="visually-hidden">Signals</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {kept.slice(0, MAX_DRAWN_PROCESSES).map((p) => (
                <tr key={p.pid} data-pid={p.pid}>
                  <td>{p.pid}</td>
                  <td>{p.user}</td>
                  <td>{p.cpu.toFixed(1)}</td>
                  <td>{p.mem.toFixed(1)}</td>
                  <td>{fmtSizeBytes(p.rss)}</td>
                  <td>{p.state}</td>
                  <td>{p.started}</td>
                  <td class="sys-command ui-wrap">{p.command}</td>
                  <td class="ui-actions">
                    <button
                      type="button"
                      aria-label={'Terminate process ' + p.pid}
                      disabled={busy}
                      onClick={() => void send(p, 'TERM', false)}
                    >
                      Terminate
                    </button>
                    <button
                      type="button"
                      aria-label={'Kill process ' + p.pid}
                      disabled={busy}
                      onClick={() => void send(p, 'KILL', false)}
                    >
                      Kill
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </Table>
        </>
      ) : null}
    </>
  );
}

