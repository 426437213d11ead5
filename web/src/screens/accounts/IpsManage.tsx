// IP management: the server's address pool for administrators (adding,
// assigning, releasing and removing addresses through review) and a
// reseller's own addresses.
import { useState } from 'preact/hooks';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { Link } from '../../router';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { ReviewSubmit } from '../../ui/review';
import { ipActions, ipsSubtitle, type IPRecord } from './packagesLogic';
import { Field } from '../../ui/field';
import { Table } from '../../ui/table';
import './packages.css';

interface Pool {
  ips: IPRecord[];
  ethernet_dev?: string;
  ipv6?: boolean;
}

function StatusBadge({ status }: { status: string }) {
  return <span class={'ui-badge acc-status-' + (status === 'server' || status === 'free' ? status : 'other')}>{status}</span>;
}

function AddForm({ onDone }: { onDone: () => void }) {
  const [ip, setIp] = useState('');
  const [netmask, setNetmask] = useState('');
  const [gateway, setGateway] = useState('');
  const add = useChangeRequest('/api/admin/ips', () => {
    setIp('');
    setNetmask('');
    setGateway('');
    onDone();
  });
  return (
    <section class="ui-panel" aria-labelledby="ip-add-h">
      <h2 id="ip-add-h">Add IP address</h2>
      <ReviewPanel req={add} applyLabel="Add IP">
        <form
          class="ui-form"
          onSubmit={(e) => {
            e.preventDefault();
            add.start({ ip: ip.trim(), netmask: netmask.trim(), gateway: gateway.trim() });
          }}
        >
          <Field id="ip-add-ip" label="IP address">
            <input id="ip-add-ip" type="text" value={ip} onInput={(e) => setIp((e.target as HTMLInputElement).value)} />
          </Field>
          <Field id="ip-add-netmask" label="Netmask" hint="A dotted mask or a prefix length such as /24; /64 for IPv6.">
            <input
              id="ip-add-netmask"
              type="text"
              placeholder="255.255.255.0 or /24"
              value={netmask}
              onInput={(e) => setNetmask((e.target as HTMLInputElement).value)}
            />
          </Field>
          <Field id="ip-add-gateway" label="Gateway (optional)">
            <input
              id="ip-add-gateway"
              type="text"
              value={gateway}
              onInput={(e) => setGateway((e.target as HTMLInputElement).value)}
            />
          </Field>
          <p class="ui-hint">
            The address is added to the interface at once; DirectAdmin's startips script keeps it after a reboot.
          </p>
          <ReviewSubmit disabled={add.busy} />
        </form>
      </ReviewPanel>
    </section>
  );
}

function IpsScreen({ admin }: { admin: boolean }) {
  const pool = useLoader<Pool>(admin ? '/api/admin/ips' : '/api/reseller/ips');
  const resellers = useLoader<{ resellers?: { username: string }[] }>(admin ? '/api/admin/resellers' : null);
  const [assigning, setAssigning] = useState<string | null>(null);
  const [reseller, setReseller] = useState('');
  const [shared, setShared] = useState(true);
  const reload = () => pool.reload();
  const assign = useChangeRequest('/api/admin/ips/__name__/assign', () => {
    setAssigning(null);
    reload();
  });
  const unassign = useChangeRequest('/api/admin/ips/__name__/unassign', reload);
  const remove = useChangeRequest('/api/admin/ips/__name__/delete', reload);

  const title = 'IP management';
  if (pool.loading && !pool.data) {
    return (
      <>
        <PageHeader title={title} />
        <Loading />
      </>
    );
  }
  if (!pool.data) {
    return (
      <>
        <PageHeader title={title} />
        <LoadError error={pool.error} />
      </>
    );
  }
  const ips = pool.data.ips ?? [];
  const names = (resellers.data?.resellers ?? []).map((r) => r.username).filter((n) => !!n);
  const choices = names.length > 0 ? names : ['admin'];

  return (
    <>
      <PageHeader title={title} subtitle={admin ? ipsSubtitle(pool.data.ethernet_dev, pool.data.ipv6) : undefined} />
      {admin && <ReadOnlyBanner />}
      <section class="ui-panel" aria-labelledby="ip-list-h">
        <h2 id="ip-list-h">Addresses</h2>
        {admin && (
          <>
            <ReviewPanel req={unassign} applyLabel="Unassign" />
            <ReviewPanel req={remove} applyLabel="Remove IP" />
          </>
        )}
        {ips.length === 0 ? (
          <EmptyState>No IP addresses assigned.</EmptyState>
        ) : (
          <Table>
            <thead>
              <tr>
                <th scope="col">IP</th>
                <th scope="col">Status</th>
                <th scope="col">Netmask</th>
                <th scope="col">Gateway</th>
                <th scope="col">Reseller</th>
                <th scope="col">Name server</th>
                <th scope="col">Users</th>
                {admin && (
                  <th scope="col">
                    <span class="visually-hidden">Actions</span>
                  </th>
                )}
              </tr>
            </thead>
            <tbody>
              {ips.map((ip) => {
                const can = ipActions(ip);
                return (
                  <tr key={ip.ip}>
                    <td>{admin ? <Link href={'/admin/ips/' + encodeURIComponent(ip.ip)}>{ip.ip}</Link> : ip.ip}</td>
                    <td>
                      <StatusBadge status={ip.status} />
                    </td>
                    <td>{ip.netmask}</td>
                    <td>{ip.gateway}</td>
                    <td>{ip.reseller}</td>
                    <td>{ip.ns}</td>
                    <td>{(ip.users ?? []).length}</td>
                    {admin && (
                      <td class="as-actions">
                        {can.assign && (
                          <button
                            type="button"
                            aria-label={'Assign ' + ip.ip}
                            onClick={() => {
                              assign.cancel();
                              setReseller(choices[0]);
                              setShared(true);
                              setAssigning(ip.ip);
                            }}
                          >
                            Assign
                          </button>
                        )}
                        {can.unassign && (
                          <button
                            type="button"
                            aria-label={'Unassign ' + ip.ip}
                            disabled={unassign.busy}
                            onClick={() => unassign.startAt(ip.ip, {})}
                          >
                            Unassign
                          </button>
                        )}
                        {can.remove && (
                          <button
                            type="button"
                            aria-label={'Remove ' + ip.ip}
                            disabled={remove.busy}
                            onClick={() => remove.startAt(ip.ip, {})}
                          >
                            Remove
                          </button>
                        )}
                      </td>
                    )}
                  </tr>
                );
              })}
            </tbody>
          </Table>
        )}
      </section>
      {admin && (assigning !== null || assign.done || assign.error) && (
        <section class="ui-panel" aria-labelledby="ip-assign-h">
          <h2 id="ip-assign-h">{assigning ? 'Assign ' + assigning : 'Assign'}</h2>
          <ReviewPanel req={assign} applyLabel="Assign">
            {assigning !== null && (
              <form
                class="ui-form"
                onSubmit={(e) => {
                  e.preventDefault();
                  assign.startAt(assigning, { reseller, shared });
                }}
              >
                <Field id="ip-assign-reseller" label="Reseller">
                  <select
                    id="ip-assign-reseller"
                    value={reseller}
                    onChange={(e) => setReseller((e.target as HTMLSelectElement).value)}
                  >
                    {choices.map((n) => (
                      <option key={n} value={n}>
                        {n}
                      </option>
                    ))}
                  </select>
                </Field>
                <div class="ui-check">
                  <input
                    id="ip-assign-shared"
                    type="checkbox"
                    checked={shared}
                    onChange={(e) => setShared((e.target as HTMLInputElement).checked)}
                  />
                  <label for="ip-assign-shared">shared among the reseller's users</label>
                </div>
                <div class="ui-actions">
                  <button type="submit" class="primary" disabled={assign.busy}>
                    Review
                  </button>
                  <button type="button" onClick={() => setAssigning(null)}>
                    Cancel
                  </button>
                </div>
              </form>
            )}
          </ReviewPanel>
        </section>
      )}
      {admin && <AddForm onDone={reload} />}
    </>
  );
}

export function AdminIpsScreen(_props: { params?: Record<string, string> }) {
  return <IpsScreen admin />;
}
export function ResellerIpsScreen(_props: { params?: Record<string, string> }) {
  return <IpsScreen admin={false} />;
}
