// The table of an account's domains: addresses, usage, PHP and SSL, the
// numbers of subdomains and pointers, and the status.
import { Link } from '../../router';
import { UsageMeter } from '../../ui/meter';
import { domainStatus, type DomainInfo } from './logic';
import { Table } from '../../ui/table';

/** "forced", "on", "no cert" or "off". */
export function sslText(d: DomainInfo): string {
  if (!d.ssl) return 'off';
  if (!d.has_cert) return 'no cert';
  return d.force_ssl ? 'forced' : 'on';
}

export function DomainsTable(props: { domains: DomainInfo[]; link?: (d: DomainInfo) => string }) {
  if (props.domains.length === 0) return <p class="state-empty">No domains.</p>;
  return (
    <Table>
      <thead>
        <tr>
          <th scope="col">Domain</th>
          <th scope="col">IPs</th>
          <th scope="col">Disk</th>
          <th scope="col">Bandwidth</th>
          <th scope="col">PHP</th>
          <th scope="col">SSL</th>
          <th scope="col">Subdomains</th>
          <th scope="col">Pointers</th>
          <th scope="col">Status</th>
        </tr>
      </thead>
      <tbody>
        {props.domains.map((d) => {
          const status = domainStatus(d);
          return (
            <tr key={d.domain} class={status === 'active' ? undefined : 'ui-muted'}>
              <th scope="row">
                {props.link ? <Link href={props.link(d)}>{d.domain}</Link> : d.domain}
                {d.defaultdomain && <span class="ui-badge">default</span>}
              </th>
              <td>{(d.ips ?? []).join(', ')}</td>
              <td>
                <UsageMeter used={d.quota_used ?? 0} limit={d.quota} unit="MB" />
              </td>
              <td>
                <UsageMeter used={d.bandwidth_used ?? 0} limit={d.bandwidth} unit="MB" />
              </td>
              <td>{d.php ? 'on' : 'off'}</td>
              <td>{sslText(d)}</td>
              <td>{(d.subdomains ?? []).length}</td>
              <td>{(d.pointers ?? []).length}</td>
              <td>{status}</td>
            </tr>
          );
        })}
      </tbody>
    </Table>
  );
}
