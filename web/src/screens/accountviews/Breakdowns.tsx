// A user's bandwidth day by day for the current or a past month, and its disk
// usage by location, as DirectAdmin's nightly tally recorded them.
import { useState } from 'preact/hooks';
import { fmtSizeBytes } from '../../format';
import { useLoader } from '../../loader';
import { EmptyState, PageHeader } from '../../ui/page';
import { barWidths, bySize, countedBytes, monthChoices, type BandwidthDay, type DUEntry } from './logic';
import { Loaded } from './parts';
import { Table } from '../../ui/table';

interface BandwidthReply {
  breakdown: { month: string; days: BandwidthDay[] | null; total: BandwidthDay };
  months: string[] | null;
}

function emailCell(d: BandwidthDay): string {
  return fmtSizeBytes(d.email) + (d.email_count > 0 ? ` (${d.email_count})` : '');
}

function DayCells({ d }: { d: BandwidthDay }) {
  return (
    <>
      <td>{fmtSizeBytes(d.http)}</td>
      <td>{fmtSizeBytes(d.http_ul)}</td>
      <td>{fmtSizeBytes(d.ftp)}</td>
      <td>{emailCell(d)}</td>
      <td>{fmtSizeBytes(d.imap)}</td>
      <td>{fmtSizeBytes(d.pop)}</td>
      <td>{fmtSizeBytes(d.da)}</td>
    </>
  );
}

export function UserBandwidthScreen(_props: { params?: Record<string, string> }) {
  const title = 'Bandwidth breakdown';
  const [month, setMonth] = useState('');
  const load = useLoader<BandwidthReply>(
    '/api/user/bandwidth-breakdown' + (month ? '?month=' + encodeURIComponent(month) : ''),
  );
  const selector = (
    <div class="av-toolbar">
      <label for="av-month">Month</label>
      <select
        id="av-month"
        value={month}
        onChange={(e) => setMonth((e.target as HTMLSelectElement).value)}
      >
        {monthChoices(load.data?.months).map((c) => (
          <option key={c.value} value={c.value}>
            {c.label}
          </option>
        ))}
      </select>
    </div>
  );
  return (
    <Loaded title={title} load={load}>
      {(r) => {
        const days = r.breakdown.days ?? [];
        const widths = barWidths(days);
        return (
          <>
            <PageHeader title={title} subtitle={`${r.breakdown.month} · ${fmtSizeBytes(r.breakdown.total?.total ?? 0)}`} />
            {selector}
            {days.length === 0 ? (
              <EmptyState>No traffic recorded for this month.</EmptyState>
            ) : (
              <section class="ui-panel">
                <Table class="av-bandwidth">
                  <thead>
                    <tr>
                      <th scope="col">Date</th>
                      <th scope="col">Total</th>
                      <th scope="col">HTTP</th>
                      <th scope="col">Upload</th>
                      <th scope="col">FTP</th>
                      <th scope="col">Email</th>
                      <th scope="col">IMAP</th>
                      <th scope="col">POP</th>
                      <th scope="col">Panel</th>
                    </tr>
                  </thead>
                  <tbody>
                    {days.map((d, i) => (
                      <tr key={d.date}>
                        <td>{d.date}</td>
                        <td>
                          <div class="av-bar">
                            <div class="av-bar-track" aria-hidden="true">
                              <div class="av-bar-fill" style={{ width: `${widths[i]}%` }} />
                            </div>
                            <span>{fmtSizeBytes(d.total)}</span>
                          </div>
                        </td>
                        <DayCells d={d} />
                      </tr>
                    ))}
                  </tbody>
                  <tfoot>
                    <tr>
                      <th scope="row">Total</th>
                      <td>{fmtSizeBytes(r.breakdown.total.total)}</td>
                      <DayCells d={r.breakdown.total} />
                    </tr>
                  </tfoot>
                </Table>
              </section>
            )}
          </>
        );
      }}
    </Loaded>
  );
}

export function UserDiskScreen(_props: { params?: Record<string, string> }) {
  const title = 'Disk usage';
  const load = useLoader<{ entries: DUEntry[] | null }>('/api/user/du-breakdown');
  return (
    <Loaded title={title} load={load}>
      {(r) => {
        const entries = bySize(r.entries);
        return (
          <>
            <PageHeader
              title={title}
              subtitle={fmtSizeBytes(countedBytes(r.entries)) + ' counted toward the account quota.'}
            />
            {entries.length === 0 ? (
              <EmptyState>No breakdown recorded yet; it is produced by the nightly tally.</EmptyState>
            ) : (
              <section class="ui-panel">
                <Table class="av-disk">
                  <thead>
                    <tr>
                      <th scope="col">Location</th>
                      <th scope="col">Size</th>
                      <th scope="col">Counted</th>
                    </tr>
                  </thead>
                  <tbody>
                    {entries.map((e) => (
                      <tr key={e.key}>
                        <td>{e.descriptor}</td>
                        <td>{fmtSizeBytes(e.size)}</td>
                        <td class={e.counted ? undefined : 'ui-muted'}>{e.counted ? 'yes' : 'no'}</td>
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
