// Service monitor: the services DirectAdmin watches with their systemd state,
// direct actions on them (restart and stop confirmed inline first) and the
// monitoring flag through review and apply.
import { useState } from 'preact/hooks';
import { apiPost } from '../../api/client';
import { fmtSizeBytes } from '../../format';
import { useLoader } from '../../loader';
import { errorText, useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { RunningIndicator } from '../../ui/badges';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { actionDoneText, confirmText, needsConfirm, serviceVerbs, type ServiceRow, type ServiceVerb } from './sysLogic';
import { Table } from '../../ui/table';
import './systools.css';

const VERB_LABEL: Record<ServiceVerb, string> = { start: 'Start', stop: 'Stop', restart: 'Restart', reload: 'Reload' };

export function ServicesScreen(_props: { params?: Record<string, string> }) {
  const listing = useLoader<{ services: ServiceRow[] }>('/api/admin/services');
  const monitor = useChangeRequest('/api/admin/services/__name__/monitor', () => listing.reload());
  const [asking, setAsking] = useState<{ name: string; verb: ServiceVerb } | null>(null);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<{ text: string; error: boolean } | null>(null);

  const run = async (name: string, verb: ServiceVerb) => {
    setAsking(null);
    setBusy(true);
    setNote(null);
    try {
      const reply = await apiPost<{ output?: string }>(
        `/api/admin/services/${encodeURIComponent(name)}/${verb}`,
        {},
      );
      setNote({ text: actionDoneText(verb, name, reply?.output), error: false });
      listing.reload();
    } catch (e) {
      setNote({ text: errorText(e), error: true });
    } finally {
      setBusy(false);
    }
  };
  const press = (name: string, verb: ServiceVerb) => {
    if (needsConfirm(verb)) setAsking({ name, verb });
    else void run(name, verb);
  };

  const services = listing.data?.services ?? [];
  return (
    <>
      <PageHeader
        title="Service monitor"
        actions={
          <button type="button" onClick={() => listing.reload()} disabled={listing.loading}>
            Refresh
          </button>
        }
      />
      <ReadOnlyBanner />
      {note && (
        <p class={note.error ? 'state-error' : 'sys-note'} role={note.error ? 'alert' : 'status'}>
          {note.text}
        </p>
      )}
      {asking && (
        <div class="sys-confirm" role="alertdialog" aria-label="Confirm">
          <span>{confirmText(asking.verb, asking.name)}</span>
          <button type="button" disabled={busy} onClick={() => void run(asking.name, asking.verb)}>
            {'Yes, ' + asking.verb}
          </button>
          <button type="button" onClick={() => setAsking(null)}>
            Cancel
          </button>
        </div>
      )}
      <ReviewPanel req={monitor} applyLabel="Save" />
      {listing.loading && !listing.data ? (
        <Loading />
      ) : listing.error ? (
        <LoadError error={listing.error} />
      ) : services.length === 0 ? (
        <EmptyState>No services are listed in services.status.</EmptyState>
      ) : (
        <Table aria-label="Services">
          <thead>
            <tr>
              <th scope="col">Service</th>
              <th scope="col">State</th>
              <th scope="col">Unit</th>
              <th scope="col">Boot</th>
              <th scope="col">PID</th>
              <th scope="col">Memory</th>
              <th scope="col">Monitored</th>
              <th scope="col">
                <span class="visually-hidden">Actions</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {services.map((s) => (
              <tr key={s.name} class={s.monitored ? '' : 'ui-muted'}>
                <td>{s.name}</td>
                <td>
                  <RunningIndicator on={s.running} label={s.active} />
                </td>
                <td class="ui-value">{s.unit}</td>
                <td>{s.enabled}</td>
                <td>{s.pid ? s.pid : '—'}</td>
                <td>{s.memory_bytes ? fmtSizeBytes(s.memory_bytes) : '—'}</td>
                <td>
                  <input
                    type="checkbox"
                    id={'svc-watch-' + s.name}
                    checked={s.monitored}
                    disabled={monitor.busy}
                    onChange={(e) => void monitor.startAt(s.name, { monitored: e.currentTarget.checked })}
                  />
                  <label for={'svc-watch-' + s.name}>watch</label>
                </td>
                <td class="ui-actions" aria-label={'Actions of ' + s.name}>
                  {serviceVerbs(s).map((verb) => (
                    <button
                      key={verb}
                      type="button"
                      aria-label={VERB_LABEL[verb] + ' ' + s.name}
                      disabled={busy}
                      onClick={() => press(s.name, verb)}
                    >
                      {VERB_LABEL[verb]}
                    </button>
                  ))}
                </td>
              </tr>
            ))}
          </tbody>
        </Table>
      )}
    </>
  );
}
