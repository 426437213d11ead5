// The statistics of the three levels: the server's totals for administrators,
// a reseller's usage and allocation, and an account's own site summary.
import { fmtDate, fmtDateTime, fmtNumber, fmtSizeBytes, fmtSizeMB } from '../../format';
import { useLoader } from '../../loader';
import { FeatureBadges } from '../../ui/badges';
import { LimitsTable } from '../../ui/meter';
import { PageHeader } from '../../ui/page';
import { Facts } from '../../ui/facts';
import { usageRows, type MonthRow } from './logic';
import { Figures, HistoryTable, Loaded } from './parts';

function History({ history }: { history: MonthRow[] | null }) {
  return (
    <section class="ui-panel">
      <h2>Monthly history</h2>
      <HistoryTable history={history} />
    </section>
  );
}

interface AdminStats {
  usage: Record<string, number>;
  allocation: Record<string, unknown> | null;
  history: MonthRow[] | null;
  counts: Record<string, number>;
  high_uid: number;
  high_gid: number;
}

export function AdminStatsScreen(_props: { params?: Record<string, string> }) {
  const title = 'Complete usage statistics';
  const load = useLoader<AdminStats>('/api/admin/stats');
  return (
    <Loaded title={title} load={load}>
      {(s) => (
        <>
          <PageHeader title={title} />
          <Figures
            items={[
              ['Users', fmtNumber(s.counts?.user ?? 0)],
              ['Resellers', fmtNumber(s.counts?.reseller ?? 0)],
              ['Administrators', fmtNumber(s.counts?.admin ?? 0)],
              ['Suspended', fmtNumber(s.counts?.suspended ?? 0)],
              ['Disk used', fmtSizeMB(s.usage?.quota)],
              ['Bandwidth this month', fmtSizeMB(s.usage?.bandwidth)],
            ]}
          />
          <section class="ui-panel">
            <h2>Used vs. allocated</h2>
            <LimitsTable limits={s.allocation} usage={usageRows(s.usage)} />
          </section>
          <History history={s.history} />
          <section class="ui-panel">
            <Facts
              rows={[
                ['Highest uid', String(s.high_uid ?? 0)],
                ['Highest gid', String(s.high_gid ?? 0)],
              ]}
            />
          </section>
        </>
      )}
    </Loaded>
  );
}

interface ResellerStats {
  config: any;
  usage: { rows: Record<string, { used: unknown; limit: unknown }> };
  allocation: Record<string, unknown> | null;
  history: MonthRow[] | null;
}

export function ResellerStatsScreen(_props: { params?: Record<string, string> }) {
  const title = 'Reseller statistics';
  const load = useLoader<ResellerStats>('/api/reseller/stats');
  return (
    <Loaded title={title} load={load}>
      {(s) => (
        <>
          <PageHeader title={title} />
          <section class="ui-panel">
            <h2>Usage against your limits</h2>
            <LimitsTable limits={s.config?.limits} usage={s.usage?.rows} />
          </section>
          <section class="ui-panel">
            <h2>Allocated to users</h2>
            <LimitsTable limits={s.allocation} />
          </section>
          <section class="ui-panel">
            <h2>Settings</h2>
            <Facts
              rows={[
                ['IP assignment', s.config?.ip || '—'],
                ['Oversell', s.config?.oversell ? 'allowed' : 'not allowed'],
                ['Name servers', [s.config?.ns1, s.config?.ns2].filter(Boolean).join(', ') || '—'],
              ]}
            />
          </section>
          <History history={s.history} />
        </>
      )}
    </Loaded>
  );
}

interface UserStats {
  account: any;
  usage: any;
  history: MonthRow[] | null;
}

export function UserStatsScreen(_props: { params?: Record<string, string> }) {
  const title = 'Site summary';
  const load = useLoader<UserStats>('/api/user/stats');
  return (
    <Loaded title={title} load={load}>
      {(s) => {
        const a = s.account ?? {};
        const u = s.usage ?? {};
        const tallied = typeof u.last_tally === 'number' && u.last_tally > 0;
        return (
          <>
            <PageHeader
              title={title}
              subtitle={tallied ? 'Last tallied ' + fmtDateTime(new Date(u.last_tally * 1000)) : undefined}
            />
            <section class="ui-panel">
              <h2>Usage</h2>
              <LimitsTable limits={a.limits} usage={u.rows} />
            </section>
            <section class="ui-panel">
              <h2>Account</h2>
              <Facts
                rows={[
                  ['Package', a.package || '—'],
                  ['Created', fmtDate(a.date_created)],
                  ['Email', a.email || '—'],
                  ['IP', a.ip || '—'],
                  ['Database disk', fmtSizeBytes(u.db_quota ?? 0)],
                  ['Email disk', fmtSizeBytes(u.email_quota ?? 0)],
                  ['Emails sent today', fmtNumber(u.email_deliveries_outgoing ?? 0)],
                ]}
              />
              <FeatureBadges features={a.features} />
            </section>
            <History history={s.history} />
          </>
        );
      }}
    </Loaded>
  );
}
