// DNS administration: every zone file of the name-server directory with the
// account that lists its domain.
import { useState } from 'preact/hooks';
import { fmtDateTime, fmtNumber } from '../../format';
import { useLoader } from '../../loader';
import { Link } from '../../router';
import { EmptyState, LoadError, Loading, PageHeader } from '../../ui/page';
import { filterZones, type ZoneRow } from './logic';
import { Field } from '../../ui/field';
import { Table } from '../../ui/table';

export function DnsAdminScreen(_props: { params?: Record<string, string> }) {
  const list = useLoader<{ zones: ZoneRow[]; named_dir: string }>('/api/admin/dns');
  const [filter, setFilter] = useState('');
  const zones = list.data?.zones ?? [];
  const shown = filterZones(zones, filter);
  return (
    <>
      <PageHeader
        title="DNS administration"
        subtitle={list.data ? `${zones.length} zones in ${list.data.named_dir}` : undefined}
      />
      {list.loading && !list.data ? (
        <Loading />
      ) : list.error && !list.data ? (
        <LoadError error={list.error} />
      ) : (
        <section class="ui-panel">
          <Field id="dns-filter" label="Filter" class="ui-filter">
            <input
              id="dns-filter"
              type="search"
              autocomplete="off"
              spellcheck={false}
              value={filter}
              onInput={(e) => setFilter(e.currentTarget.value)}
            />
          </Field>
          {shown.length === 0 ? (
            <EmptyState>No zones.</EmptyState>
          ) : (
            <Table>
              <thead>
                <tr>
                  <th scope="col">Zone</th>
                  <th scope="col">Owner</th>
                  <th scope="col">Size (bytes)</th>
                  <th scope="col">Modified</th>
                </tr>
              </thead>
              <tbody>
                {shown.map((z) => (
                  <tr key={z.domain}>
                    <td>
                      <Link href={'/admin/dns/' + encodeURIComponent(z.domain)}>{z.domain}</Link>
                    </td>
                    <td>
                      {z.owner ? (
                        <Link href={'/admin/users/' + encodeURIComponent(z.owner)}>{z.owner}</Link>
                      ) : (
                        <span class="ui-badge">no owner</span>
                      )}
                    </td>
                    <td>{fmtNumber(z.size)}</td>
                    <td>{fmtDateTime(z.mtime)}</td>
                  </tr>
                ))}
              </tbody>
            </Table>
          )}
        </section>
      )}
    </>
  );
}
