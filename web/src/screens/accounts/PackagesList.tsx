// The package list (read-only): a reseller's user packages or the
// administrators' reseller packages, with the details of the chosen one.
import { useState } from 'preact/hooks';
import { fmtLimit, fmtSizeMB } from '../../format';
import { useLoader } from '../../loader';
import { FeatureBadges } from '../../ui/badges';
import { LimitsTable } from '../../ui/meter';
import { EmptyState, LoadError, Loading, PageHeader } from '../../ui/page';
import { Facts } from '../../ui/facts';
import type { FormKind } from './packagesLogic';
import { Table } from '../../ui/table';
import './packages.css';

interface PackageRow {
  name: string;
  limits: Record<string, unknown>;
  features: Record<string, boolean>;
  skin: string;
  language: string;
  email_daily_limit: number;
  users?: string[] | null;
}

const sizeOrLimit = (v: unknown) => (typeof v === 'number' ? fmtSizeMB(v) : fmtLimit(v));

function PackagesListScreen({ kind }: { kind: FormKind }) {
  const title = kind === 'user' ? 'Manage user packages' : 'Reseller packages';
  const list = useLoader<{ packages: PackageRow[] }>(
    kind === 'user' ? '/api/reseller/packages' : '/api/admin/reseller-packages',
  );
  const [chosen, setChosen] = useState('');
  if (list.loading && !list.data) {
    return (
      <>
        <PageHeader title={title} />
        <Loading />
      </>
    );
  }
  if (!list.data) {
    return (
      <>
        <PageHeader title={title} />
        <LoadError error={list.error} />
      </>
    );
  }
  const packages = list.data.packages ?? [];
  const selected = packages.find((p) => p.name === chosen);
  return (
    <>
      <PageHeader title={title} />
      {packages.length === 0 ? (
        <EmptyState>No packages defined yet.</EmptyState>
      ) : (
        <section class="ui-panel">
          <Table>
            <thead>
              <tr>
                <th scope="col">Package</th>
                <th scope="col">Disk</th>
                <th scope="col">Bandwidth</th>
                <th scope="col">Domains</th>
                <th scope="col">Email accounts</th>
                <th scope="col">Databases</th>
                {kind === 'user' && <th scope="col">Users</th>}
              </tr>
            </thead>
            <tbody>
              {packages.map((p) => (
                <tr key={p.name} class={p.name === chosen ? 'acc-selected' : undefined}>
                  <td>
                    <button type="button" class="acc-row-button" onClick={() => setChosen(p.name)}>
                      {p.name}
                    </button>
                  </td>
                  <td>{sizeOrLimit(p.limits?.quota)}</td>
                  <td>{sizeOrLimit(p.limits?.bandwidth)}</td>
                  <td>{fmtLimit(p.limits?.vdomains)}</td>
                  <td>{fmtLimit(p.limits?.nemails)}</td>
                  <td>{fmtLimit(p.limits?.mysql)}</td>
                  {kind === 'user' && <td>{(p.users ?? []).length}</td>}
                </tr>
              ))}
            </tbody>
          </Table>
        </section>
      )}
      {packages.length > 0 &&
        (selected ? (
          <section class="ui-panel" aria-label={'Package ' + selected.name}>
            <h2>{selected.name}</h2>
            <LimitsTable limits={selected.limits} />
            <FeatureBadges features={selected.features} />
            <h3>Defaults</h3>
            <Facts
              rows={[
                ['Skin', selected.skin || '—'],
                ['Language', selected.language || '—'],
                ['Daily email limit', selected.email_daily_limit > 0 ? String(selected.email_daily_limit) : 'server default'],
              ]}
            />
            {kind === 'user' && (
              <>
                <h3>Users on this package</h3>
                <p>{(selected.users ?? []).length > 0 ? (selected.users ?? []).join(', ') : 'None.'}</p>
              </>
            )}
          </section>
        ) : (
          <EmptyState>Select a package to see its limits and features.</EmptyState>
        ))}
    </>
  );
}

export function UserPackagesScreen(_props: { params?: Record<string, string> }) {
  return <PackagesListScreen kind="user" />;
}
export function ResellerPackagesScreen(_props: { params?: Record<string, string> }) {
  return <PackagesListScreen kind="reseller" />;
}
