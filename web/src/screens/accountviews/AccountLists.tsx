// The account lists: every account, the resellers (with the administrators),
// the administrators, and a reseller's own users; a filter over them with a
// counter, and the warnings of accounts that did not load.
import { useState } from 'preact/hooks';
import { fmtDate } from '../../format';
import { useLoader } from '../../loader';
import { Link } from '../../router';
import { useSession } from '../../session/store';
import { UsageMeter } from '../../ui/meter';
import { EmptyState, PageHeader } from '../../ui/page';
import { domainCell, filterRows, typeLabel, usedOf, type AccountRow } from './logic';
import { Loaded, SignInAs } from './parts';
import { Table } from '../../ui/table';

type ListKind = 'all' | 'resellers' | 'admins' | 'mine';

const LISTS: Record<ListKind, { title: string; subtitle?: string; path: string; key: string; base: string }> = {
  all: { title: 'Show all users', path: '/api/admin/users', key: 'users', base: '/admin/users/' },
  resellers: {
    title: 'List resellers',
    subtitle: 'Administrators are listed here too, as in DirectAdmin.',
    path: '/api/admin/resellers',
    key: 'resellers',
    base: '/admin/users/',
  },
  admins: { title: 'List administrators', path: '/api/admin/admins', key: 'admins', base: '/admin/users/' },
  mine: { title: 'List users', path: '/api/reseller/users', key: 'users', base: '/reseller/users/' },
};

function AccountList({ kind }: { kind: ListKind }) {
  const list = LISTS[kind];
  const load = useLoader<Record<string, unknown>>(list.path);
  const [filter, setFilter] = useState('');
  const { state } = useSession();
  const me = state?.session.username;
  return (
    <Loaded title={list.title} load={load}>
      {(data) => {
        const all = (data[list.key] as AccountRow[] | null) ?? [];
        const warnings = (data.warnings as string[] | undefined) ?? [];
        const shown = filterRows(all, filter);
        return (
          <>
            <PageHeader title={list.title} subtitle={list.subtitle} />
            {warnings.length > 0 && (
              <div class="av-warnings" role="alert">
                Some accounts could not be read:
                <ul>
                  {warnings.map((w) => (
                    <li key={w}>{w}</li>
                  ))}
                </ul>
              </div>
            )}
            <div class="av-toolbar">
              <label for="av-filter">Filter</label>
              <input
                id="av-filter"
                type="search"
                value={filter}
                placeholder="user, domain, email, package or creator"
                onInput={(e) => setFilter((e.target as HTMLInputElement).value)}
              />
              <span class="av-count">{`${shown.length} of ${all.length}`}</span>
            </div>
            {shown.length === 0 ? (
              <EmptyState>No accounts match.</EmptyState>
            ) : (
              <section class="ui-panel">
                <Table class="av-list">
                  <thead>
                    <tr>
                      <th scope="col">Username</th>
                      <th scope="col">Domain</th>
                      {kind === 'all' && <th scope="col">Type</th>}
                      {kind !== 'admins' && <th scope="col">Package</th>}
                      {kind === 'all' && <th scope="col">Creator</th>}
                      <th scope="col">IP</th>
                      <th scope="col">Disk</th>
                      <th scope="col">Bandwidth</th>
                      <th scope="col">{kind === 'resellers' ? 'Users' : 'Domains'}</th>
                      <th scope="col">Created</th>
                      <th scope="col">Status</th>
                      <th scope="col">
                        <span class="visually-hidden">Actions</span>
                      </th>
                    </tr>
                  </thead>
                  <tbody>
                    {shown.map((r, i) => (
                      <tr key={r.username + ':' + i} class={r.suspended ? 'av-muted' : undefined}>
                        <td>
                          <Link href={list.base + encodeURIComponent(r.username)}>{r.username}</Link>
                        </td>
                        <td>{domainCell(r)}</td>
                        {kind === 'all' && <td>{typeLabel(r.usertype)}</td>}
                        {kind !== 'admins' && <td>{r.package}</td>}
                        {kind === 'all' && <td>{r.creator}</td>}
                        <td>{r.ip}</td>
                        <td>
                          <UsageMeter used={r.quota_used} limit={r.quota_limit} unit="MB" />
                        </td>
                        <td>
                          <UsageMeter used={r.bandwidth_used} limit={r.bandwidth_limit} unit="MB" />
                        </td>
                        <td>
                          {kind === 'resellers'
                            ? usedOf(r.nusers_used, r.nusers_limit)
                            : usedOf(r.vdomains_used, r.vdomains_limit)}
                        </td>
                        <td>{fmtDate(r.date_created)}</td>
                        <td>{r.suspended ? 'suspended' : 'active'}</td>
                        <td>{r.username !== me && <SignInAs name={r.username} />}</td>
                      </tr>
                    ))}
                  </tbody>
                </Table>
              </section>
            )}
          </>
        );
      }}
    </Loaded>
  );
}

export function AdminUsersScreen(_props: { params?: Record<string, string> }) {
  return <AccountList kind="all" />;
}
export function AdminResellersScreen(_props: { params?: Record<string, string> }) {
  return <AccountList kind="resellers" />;
}
export function AdminAdminsScreen(_props: { params?: Record<string, string> }) {
  return <AccountList kind="admins" />;
}
export function ResellerUsersScreen(_props: { params?: Record<string, string> }) {
  return <AccountList kind="mine" />;
}
