// One address of the pool: its configuration and the domains on it.
import { useLoader } from '../../loader';
import { Link } from '../../router';
import { LoadError, Loading, PageHeader } from '../../ui/page';
import { Facts } from '../../ui/facts';
import type { IPRecord } from './packagesLogic';
import { Table } from '../../ui/table';

interface Detail {
  ip: IPRecord;
  domains: { domain: string; user: string }[];
}

export function IpDetailScreen({ params }: { params: Record<string, string> }) {
  const address = params.ip ?? '';
  const detail = useLoader<Detail>('/api/admin/ips/' + encodeURIComponent(address));
  const crumbs = [{ href: '/admin/ips', label: 'IP management' }];
  if (detail.loading && !detail.data) {
    return (
      <>
        <PageHeader title={address} crumbs={crumbs} />
        <Loading />
      </>
    );
  }
  if (!detail.data) {
    return (
      <>
        <PageHeader title={address} crumbs={crumbs} />
        <LoadError error={detail.error} />
      </>
    );
  }
  const { ip, domains = [] } = detail.data;
  const users = ip.users ?? [];
  return (
    <>
      <PageHeader
        title={address}
        crumbs={crumbs}
        subtitle={`${ip.status} · ${users.length} accounts · ${domains.length} domains`}
      />
      <section class="ui-panel" aria-labelledby="ipd-conf-h">
        <h2 id="ipd-conf-h">Configuration</h2>
        <Facts
          rows={[
            ['Status', ip.status],
            ['Netmask', ip.netmask],
            ['Gateway', ip.gateway],
            ['Reseller', ip.reseller],
            ['Name server', ip.ns],
            ['Reference count', String(ip.value ?? 0)],
          ]}
        />
      </section>
      <section class="ui-panel" aria-labelledby="ipd-dom-h">
        <h2 id="ipd-dom-h">Domains on this IP</h2>
        {domains.length === 0 ? (
          <p>None.</p>
        ) : (
          <Table>
            <thead>
              <tr>
                <th scope="col">Domain</th>
                <th scope="col">User</th>
              </tr>
            </thead>
            <tbody>
              {domains.map((d) => (
                <tr key={d.domain}>
                  <td>{d.domain}</td>
                  <td>
                    <Link href={'/admin/users/' + encodeURIComponent(d.user)}>{d.user}</Link>
                  </td>
                </tr>
              ))}
            </tbody>
          </Table>
        )}
      </section>
    </>
  );
}
