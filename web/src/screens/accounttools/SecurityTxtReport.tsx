// The security.txt report of a reseller or administrator: every domain of the
// accounts it oversees with the state of its file.
import { useLoader } from '../../loader';
import { EmptyState, LoadError, Loading, PageHeader } from '../../ui/page';
import { countsText, type SecurityTxtStatus } from './logic';
import { StateBadge } from './SecurityTxt';
import { Table } from '../../ui/table';
import './accounttools.css';

export function SecurityTxtReportScreen(_props: { params?: Record<string, string> }) {
  const report = useLoader<{ domains?: SecurityTxtStatus[]; counts?: Record<string, number> }>(
    '/api/reseller/security-txt',
  );
  const domains = report.data?.domains ?? [];
  return (
    <>
      <PageHeader title="Security.txt Report" subtitle={report.data ? countsText(report.data.counts) : undefined} />
      {report.loading ? (
        <Loading />
      ) : report.error ? (
        <LoadError error={report.error} />
      ) : (
        <section class="ui-panel">
          {domains.length === 0 ? (
            <EmptyState>No domains.</EmptyState>
          ) : (
            <Table>
              <thead>
                <tr>
                  <th scope="col">Domain</th>
                  <th scope="col">Account</th>
                  <th scope="col">State</th>
                  <th scope="col">Problem</th>
                </tr>
              </thead>
              <tbody>
                {domains.map((d, i) => (
                  <tr key={`${i}-${d.domain}`}>
                    <td>{d.domain}</td>
                    <td>{d.user}</td>
                    <td>
                      <StateBadge state={d.state} />
                    </td>
                    <td>{d.problem ?? ''}</td>
                  </tr>
                ))}
              </tbody>
            </Table>
          )}
          <p class="ui-hint">Each account writes its own file under its advanced features (security.txt).</p>
        </section>
      )}
    </>
  );
}
