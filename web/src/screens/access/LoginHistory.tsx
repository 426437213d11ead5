// Sign-in history: the account's sign-ins as DirectAdmin records them.
import { useLoader } from '../../loader';
import { EmptyState, LoadError, Loading, PageHeader } from '../../ui/page';
import { Table } from '../../ui/table';

interface Entry {
  last_access: string;
  host: string;
  attempts: number | string;
}

export function LoginHistoryScreen(_props: { params?: Record<string, string> }) {
  const history = useLoader<{ entries?: Entry[] | null }>('/api/login-history');
  if (history.loading && !history.data) return <Loading />;
  if (history.error) return <LoadError error={history.error} />;
  const entries = history.data?.entries ?? [];
  return (
    <>
      <PageHeader title="Login history" />
      {entries.length === 0 ? (
        <EmptyState>No sign-ins recorded.</EmptyState>
      ) : (
        <Table>
          <thead>
            <tr>
              <th scope="col">When</th>
              <th scope="col">From</th>
              <th scope="col">Attempts</th>
            </tr>
          </thead>
          <tbody>
            {entries.map((e, i) => (
              <tr key={i}>
                <td>{e.last_access}</td>
                <td>{e.host}</td>
                <td>{e.attempts}</td>
              </tr>
            ))}
          </tbody>
        </Table>
      )}
    </>
  );
}
