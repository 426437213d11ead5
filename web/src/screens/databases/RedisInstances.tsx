// Every account's Redis instance for administrators, with a reviewed change
// of one instance's memory limit.
import { useState } from 'preact/hooks';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { Link } from '../../router';
import { RunningIndicator } from '../../ui/badges';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { adminSubtitle, isRunning, type RedisAdminView } from './redisLogic';
import { Table } from '../../ui/table';
import './redis.css';

export function RedisInstancesScreen(_props: { params?: Record<string, string> }) {
  const view = useLoader<RedisAdminView>('/api/admin/redis');
  const set = useChangeRequest('/api/admin/redis/__name__', view.reload);
  // The limits typed so far, by account; a row without one shows its limit.
  const [limits, setLimits] = useState<Record<string, string>>({});
  const v = view.data;
  const list = v?.instances ?? [];

  return (
    <>
      <PageHeader title="Redis instances" subtitle={v ? adminSubtitle(v) : undefined} />
      <ReadOnlyBanner />
      {v && (
        <p class="ui-note">
          A first enable gets {v.default_mb ?? 64} MB (<code>redis_maxmemory_mb</code>). Access follows the policy{' '}
          <code>{v.policy ?? 'on'}</code> (<code>redis_default</code>); per-account access is set on the{' '}
          <Link href="/admin/feature-access">feature access</Link> screen.
        </p>
      )}
      <ReviewPanel req={set} applyLabel="Apply new memory limit" />
      {view.loading && !v ? (
        <Loading />
      ) : view.error && !v ? (
        <LoadError error={view.error} />
      ) : list.length === 0 ? (
        <EmptyState>No account has enabled Redis yet.</EmptyState>
      ) : (
        <Table>
          <thead>
            <tr>
              <th scope="col">Account</th>
              <th scope="col">Status</th>
              <th scope="col">Memory</th>
              <th scope="col">Keys</th>
              <th scope="col">Limit (MB)</th>
              <th scope="col">
                <span class="visually-hidden">Actions</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {list.map((i) => {
              const user = i.user ?? '';
              const id = 'redis-limit-' + user;
              const value = limits[user] ?? String(i.maxmemory_mb ?? 0);
              return (
                <tr key={user}>
                  <td>{user}</td>
                  <td>
                    <RunningIndicator on={isRunning(i.active)} />
                  </td>
                  <td>{i.used_memory || '\u2014'}</td>
                  <td>{i.keys || '\u2014'}</td>
                  <td>
                    <label class="visually-hidden" for={id}>
                      {'Limit (MB) of ' + user}
                    </label>
                    <input
                      id={id}
                      class="redis-limit"
                      type="number"
                      min={8}
                      max={65536}
                      value={value}
                      onInput={(e) => setLimits({ ...limits, [user]: (e.target as HTMLInputElement).value })}
                    />
                  </td>
                  <td>
                    <button
                      type="button"
                      aria-label={'Set limit of ' + user}
                      disabled={set.busy}
                      onClick={() => set.startAt(user, { maxmemory_mb: Number(value) })}
                    >
                      Set
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </Table>
      )}
    </>
  );
}
