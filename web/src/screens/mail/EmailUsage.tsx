// Email usage: disk use, quota and today's sending of each mailbox of one of
// the account's domains.
import { fmtNumber, fmtSizeBytes } from '../../format';
import { EmptyState, LoadError, Loading, PageHeader } from '../../ui/page';
import { DomainSelect } from '../../ui/domain-choice';
import { dailyLimitText, usageQuotaText, type MailUsageRow } from './extrasLogic';
import { useDomainListing } from './useDomainListing';
import { Table } from '../../ui/table';

export function EmailUsageScreen(_props: { params?: Record<string, string> }) {
  const { domains, domain, setDomain, listing, data } = useDomainListing<{ usage?: MailUsageRow[] | null }>('/usage');
  const rows = data?.usage ?? [];
  return (
    <>
      <PageHeader
        title="Email usage"
        actions={<DomainSelect domains={domains} domain={domain} onChange={setDomain} />}
      />
      {domain === null ? (
        <EmptyState>This account has no domains.</EmptyState>
      ) : listing.loading && !data ? (
        <Loading />
      ) : listing.error ? (
        <LoadError error={listing.error} />
      ) : data ? (
        rows.length === 0 ? (
          <EmptyState>No mailboxes on {domain}.</EmptyState>
        ) : (
          <section class="ui-panel">
            <Table>
              <thead>
                <tr>
                  <th scope="col">Mailbox</th>
                  <th scope="col">Disk</th>
                  <th scope="col">Quota</th>
                  <th scope="col">Sent today</th>
                  <th scope="col">Daily limit</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((u, i) => (
                  <tr key={`${i}-${u.name}`}>
                    <td>{`${u.name}@${domain}`}</td>
                    <td>{fmtSizeBytes(u.disk_bytes)}</td>
                    <td>{usageQuotaText(u)}</td>
                    <td>{fmtNumber(u.sent_today)}</td>
                    <td>{dailyLimitText(u)}</td>
                  </tr>
                ))}
              </tbody>
            </Table>
          </section>
        )
      ) : null}
    </>
  );
}
