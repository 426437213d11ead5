// ClamAV overview: every account's last scan, the ones with findings not yet
// handled first.
import { useLoader } from '../../loader';
import { Link } from '../../router';
import { EmptyState, LoadError, Loading, PageHeader } from '../../ui/page';
import { StatusBadge } from './ClamAV';
import { Table } from '../../ui/table';
import '../accounttools/accounttools.css';

interface Row {
  user: string;
  last: string;
  status: string;
  infected: number;
  open: number;
  scans: number;
}

export function ClamAVOverviewScreen(_props: { params?: Record<string, string> }) {
  const list = useLoader<{ installed?: boolean; engine?: string; accounts?: Row[] }>('/api/admin/clamav');
  if (list.loading && !list.data) return <Loading />;
  if (list.error) return <LoadError error={list.error} />;
  const data = list.data;
  const rows = data?.accounts ?? [];
  return (
    <>
      <PageHeader
        title="ClamAV overview"
        subtitle={data?.installed ? `Engine: ${data.engine}` : 'ClamAV is not installed'}
      />
      {rows.length === 0 ? (
        <EmptyState>No account has run a scan yet.</EmptyState>
      ) : (
        <Table>
          <thead>
            <tr>
              <th scope="col">Account</th>
              <th scope="col">Last scan</th>
              <th scope="col">Result</th>
              <th scope="col">Found</th>
              <th scope="col">Not handled</th>
              <th scope="col">Scans</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.user}>
                <td>
                  <Link href={`/admin/users/${encodeURIComponent(r.user)}`}>{r.user}</Link>
                </td>
                <td>{r.last}</td>
                <td>
                  <StatusBadge status={r.status} />
                </td>
                <td>{r.infected}</td>
                <td>{r.open > 0 ? <span class="at-badge at-bad">{r.open}</span> : r.open}</td>
                <td>{r.scans}</td>
              </tr>
            ))}
          </tbody>
        </Table>
      )}
    </>
  );
}
