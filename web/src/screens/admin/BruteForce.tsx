// Brute force monitor: DirectAdmin's failed-login counts per address and per
// user name and its attempt log, with clears and, when the host has a
// firewall, blocks and unblocks, each through review and apply.
import { useState } from 'preact/hooks';
import { fmtDateTime } from '../../format';
import { useLoader } from '../../loader';
import { firstActive, useChangeRequest, type ChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import {
  blockBody,
  BRUTE_PATH,
  bruteSubtitle,
  filtersText,
  LOG_DETAIL_CHARS,
  type BruteEntryView,
  type BruteView,
} from './hostLogic';
import { Table } from '../../ui/table';
import './admin.css';

type Tab = 'ips' | 'users' | 'log';

export function BruteForceScreen(_props: { params?: Record<string, string> }) {
  const view = useLoader<BruteView>(BRUTE_PATH);
  const [tab, setTab] = useState<Tab>('ips');
  const reload = () => view.reload();
  const clear = useChangeRequest('/api/admin/brute-force/clear', reload);
  const block = useChangeRequest('/api/admin/brute-force/block', reload);
  const unblock = useChangeRequest('/api/admin/brute-force/unblock', reload);
  const active = firstActive([clear, block, unblock]);
  const label = (req: ChangeRequest) => (req === block ? 'Block IP' : req === unblock ? 'Unblock IP' : 'Clear');

  const v = view.data;
  const ips = v?.ips ?? [];
  const users = v?.users ?? [];
  const log = v?.log ?? [];
  const busy = clear.busy || block.busy || unblock.busy;
  const firewall = v?.firewall ?? 'none';

  const entryRows = (entries: BruteEntryView[], kind: 'ips' | 'users') => (
    <Table>
      <thead>
        <tr>
          <th scope="col">{kind === 'ips' ? 'IP' : 'Username'}</th>
          <th scope="col">Attempts</th>
          <th scope="col">Filters</th>
          <th scope="col">First</th>
          <th scope="col">Last</th>
          <th scope="col">
            <span class="visually-hidden">Actions</span>
          </th>
        </tr>
      </thead>
      <tbody>
        {entries.map((e) => (
          <tr key={e.key}>
            <td class="ui-value">{e.key}</td>
            <td>{e.total}</td>
            <td>{filtersText(e.counts)}</td>
            <td>{fmtDateTime(e.first_entry)}</td>
            <td>{fmtDateTime(e.last_entry)}</td>
            <td class="ui-actions">
              {kind === 'ips' && firewall !== 'none' && (
                <>
                  <button
                    type="button"
                    aria-label={`Block ${e.key} in ${firewall}`}
                    disabled={busy}
                    onClick={() => block.start(blockBody(e))}
                  >
                    {`Block in ${firewall}`}
                  </button>
                  <button type="button" aria-label={'Unblock ' + e.key} disabled={busy} onClick={() => unblock.start({ ip: e.key })}>
                    Unblock
                  </button>
                </>
              )}
              <button
                type="button"
                aria-label={'Clear ' + e.key}
                disabled={busy}
                onClick={() => clear.start(kind === 'ips' ? { ips: [e.key] } : { users: [e.key] })}
              >
                Clear
              </button>
            </td>
          </tr>
        ))}
      </tbody>
    </Table>
  );

  const tabs: { id: Tab; text: string }[] = [
    { id: 'ips', text: `IP addresses (${ips.length})` },
    { id: 'users', text: `Usernames (${users.length})` },
    { id: 'log', text: `Log entries (${log.length})` },
  ];

  return (
    <>
      <PageHeader
        title="Brute force monitor"
        subtitle={v ? bruteSubtitle(v) : undefined}
        actions={
          <button type="button" onClick={reload} disabled={view.loading}>
            Refresh
          </button>
        }
      />
      <ReadOnlyBanner />
      {view.loading && !v ? (
        <Loading />
      ) : view.error ? (
        <LoadError error={view.error} />
      ) : v ? (
        <>
          {active && <ReviewPanel req={active} applyLabel={label(active)} />}
          <div class="host-tabs" role="tablist">
            {tabs.map((t) => (
              <button
                key={t.id}
                type="button"
                role="tab"
                aria-selected={tab === t.id}
                class={tab === t.id ? 'host-tab-active' : undefined}
                onClick={() => setTab(t.id)}
              >
                {t.text}
              </button>
            ))}
          </div>
          {tab === 'ips' && (
            <section aria-label="IP addresses">
              <div class="ui-actions">
                <button
                  type="button"
                  disabled={busy || ips.length === 0}
                  onClick={() => clear.start({ ips: ips.map((e) => e.key) })}
                >
                  Clear all IPs
                </button>
              </div>
              {ips.length === 0 ? <EmptyState>No IPs recorded.</EmptyState> : entryRows(ips, 'ips')}
            </section>
          )}
          {tab === 'users' && (
            <section aria-label="Usernames">
              <div class="ui-actions">
                <button
                  type="button"
                  disabled={busy || users.length === 0}
                  onClick={() => clear.start({ users: users.map((e) => e.key) })}
                >
                  Clear all users
                </button>
              </div>
              {users.length === 0 ? <EmptyState>No usernames recorded.</EmptyState> : entryRows(users, 'users')}
            </section>
          )}
          {tab === 'log' && (
            <section aria-label="Log entries">
              <div class="ui-actions">
                <button type="button" disabled={busy} onClick={() => clear.start({ clear_log: true })}>
                  Clear log
                </button>
              </div>
              {log.length === 0 ? (
                <EmptyState>No log entries.</EmptyState>
              ) : (
                <Table>
                  <thead>
                    <tr>
                      <th scope="col">Time</th>
                      <th scope="col">IP</th>
                      <th scope="col">Filter</th>
                      <th scope="col">Attempts</th>
                      <th scope="col">Detail</th>
                    </tr>
                  </thead>
                  <tbody>
                    {log.map((e) => (
                      <tr key={e.id}>
                        <td>{fmtDateTime(e.time)}</td>
                        <td class="ui-value">{e.ip}</td>
                        <td>{e.filter}</td>
                        <td>{e.attempts}</td>
                        <td class="ui-value">{e.log.slice(0, LOG_DETAIL_CHARS)}</td>
                      </tr>
                    ))}
                  </tbody>
                </Table>
              )}
            </section>
          )}
        </>
      ) : null}
    </>
  );
}
