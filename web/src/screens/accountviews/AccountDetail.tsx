// One account in detail, for an administrator or the reseller that owns it:
// usage, domains, monthly history and the stored configuration, in tabs.
import { useState } from 'preact/hooks';
import { fmtDate, fmtNumber, fmtSizeMB } from '../../format';
import { useLoader } from '../../loader';
import { Link } from '../../router';
import { useSession } from '../../session/store';
import type { Level } from '../../session/types';
import { FeatureBadges } from '../../ui/badges';
import { LimitsTable, UsageMeter } from '../../ui/meter';
import { EmptyState, PageHeader } from '../../ui/page';
import { Facts } from '../../ui/facts';
import { domainStatus, sortedRaw, sslText, type DomainRecord, type MonthRow } from './logic';
import { HistoryTable, Loaded, SignInAs, Tabs } from './parts';
import { Table } from '../../ui/table';

export interface AccountDetail {
  account: any;
  usage: any;
  ips: string[] | null;
  domains: DomainRecord[] | null;
  history: MonthRow[] | null;
  reseller?: any;
  reseller_usage?: any;
  users?: string[] | null;
}

type Tab = 'usage' | 'domains' | 'history' | 'config';
const TABS: { id: Tab; label: string }[] = [
  { id: 'usage', label: 'Usage' },
  { id: 'domains', label: 'Domains' },
  { id: 'history', label: 'History' },
  { id: 'config', label: 'Configuration' },
];

const MB = 1048576;

function UsageTab({ d }: { d: AccountDetail }) {
  const a = d.account;
  const ips = d.ips ?? [];
  const users = d.users ?? [];
  return (
    <>
      <section class="ui-panel">
        <h2>Usage</h2>
        <LimitsTable limits={a.limits} usage={d.usage?.rows} />
      </section>
      <section class="ui-panel">
        <h2>Details</h2>
        <Facts
          rows={[
            ['Package', a.package || '—'],
            ['Email', a.email || '—'],
            ['IP addresses', ips.length > 0 ? ips.join(', ') : a.ip || '—'],
            ['Name servers', [a.ns1, a.ns2].filter(Boolean).join(', ') || '—'],
            ['Skin', a.skin || '—'],
            ['Language', a.language || '—'],
            ['Two-step auth', a.twostep_auth ? 'enabled' : 'off'],
            ['Database disk', fmtSizeMB((d.usage?.db_quota ?? 0) / MB)],
            ['Email disk', fmtSizeMB((d.usage?.email_quota ?? 0) / MB)],
            ['Emails sent today', fmtNumber(d.usage?.email_deliveries_outgoing ?? 0)],
          ]}
        />
        <FeatureBadges features={a.features} />
      </section>
      {/* Resellers and administrators: users is sent for them only. */}
      {(d.reseller || d.users !== undefined) && (
        <section class="ui-panel">
          <h2>Reseller allowances</h2>
          {d.reseller && <LimitsTable limits={d.reseller.limits} />}
          <p>{`${users.length} users: ` + (users.length > 0 ? users.join(', ') : 'none')}</p>
        </section>
      )}
    </>
  );
}

function DomainsTab({ domains }: { domains: DomainRecord[] | null }) {
  const list = domains ?? [];
  if (list.length === 0) return <EmptyState>No domains.</EmptyState>;
  return (
    <section class="ui-panel">
      <Table class="av-domains">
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
          {list.map((dom) => (
            <tr key={dom.domain}>
              <td>
                {dom.domain}
                {dom.defaultdomain && <span class="ui-badge">default</span>}
              </td>
              <td>{(dom.ips ?? []).join(', ')}</td>
              <td>
                <UsageMeter used={dom.quota_used} limit={dom.quota} unit="MB" />
              </td>
              <td>
                <UsageMeter used={dom.bandwidth_used} limit={dom.bandwidth} unit="MB" />
              </td>
              <td>{dom.php ? 'on' : 'off'}</td>
              <td>{sslText(dom)}</td>
              <td>{(dom.subdomains ?? []).length}</td>
              <td>{(dom.pointers ?? []).length}</td>
              <td>{domainStatus(dom)}</td>
            </tr>
          ))}
        </tbody>
      </Table>
    </section>
  );
}

function ConfigTab({ raw }: { raw: Record<string, string> | null | undefined }) {
  return (
    <section class="ui-panel">
      <p class="av-note">Raw configuration as stored by DirectAdmin. Secrets are not shown.</p>
      <Table class="av-raw">
        <tbody>
          {sortedRaw(raw).map(([k, v]) => (
            <tr key={k}>
              <td>{k}</td>
              <td>{v}</td>
            </tr>
          ))}
        </tbody>
      </Table>
    </section>
  );
}

function AccountDetailScreen({ level, name }: { level: Level; name: string }) {
  const base = level === 'admin' ? '/api/admin/users/' : '/api/reseller/users/';
  const load = useLoader<AccountDetail>(base + encodeURIComponent(name));
  const [tab, setTab] = useState<Tab>('usage');
  const { state } = useSession();
  const crumbs =
    level === 'admin'
      ? [{ href: '/admin/users', label: 'Show all users' }]
      : [{ href: '/reseller/users', label: 'List users' }];
  return (
    <Loaded title={name} load={load}>
      {(d) => {
        const a = d.account;
        const subtitle = [
          a.usertype,
          a.domain,
          'created by ' + a.creator + ' on ' + fmtDate(a.date_created),
        ]
          .filter(Boolean)
          .join(' · ');
        return (
          <>
            <PageHeader
              title={name}
              crumbs={crumbs}
              subtitle={subtitle}
              actions={
                <>
                  <Link class="av-action" href={`/${level}/users/${encodeURIComponent(name)}/manage`}>
                    Manage
                  </Link>
                  {name !== state?.session.username && <SignInAs name={name} label={'Sign in as ' + name} />}
                </>
              }
            />
            {a.suspended && <p class="av-suspended">This account is suspended.</p>}
            <Tabs<Tab> id="av-detail" tabs={TABS} active={tab} onChange={setTab}>
              {tab === 'usage' && <UsageTab d={d} />}
              {tab === 'domains' && <DomainsTab domains={d.domains} />}
              {tab === 'history' && (
                <section class="ui-panel">
                  <HistoryTable history={d.history} />
                </section>
              )}
              {tab === 'config' && <ConfigTab raw={a.raw} />}
            </Tabs>
          </>
        );
      }}
    </Loaded>
  );
}

export function AdminAccountScreen(props: { params: Record<string, string> }) {
  return <AccountDetailScreen level="admin" name={props.params.name} />;
}
export function ResellerAccountScreen(props: { params: Record<string, string> }) {
  return <AccountDetailScreen level="reseller" name={props.params.name} />;
}
