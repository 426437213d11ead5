import { fmtDate } from '../../format';
import { useLoader } from '../../loader';
import { Link } from '../../router';
import type { SessionState } from '../../session/types';
import { FeatureBadges, RunningIndicator } from '../../ui/badges';
import { LimitsTable } from '../../ui/meter';
import { LoadError, Loading, PageHeader } from '../../ui/page';
import { MessagesCard } from '../support/MessagesCard';
import { dashboardFigures, dashboardSubtitle, monitoredServices, serverFacts, usageTable } from './facts';

function Rows({ rows }: { rows: [string, preact.ComponentChildren][] }) {
  return (
    <dl class="dash-rows">
      {rows.map(([k, v]) => (
        <div key={k}>
          <dt>{k}</dt>
          <dd>{v}</dd>
        </div>
      ))}
    </dl>
  );
}

function ServicesCard() {
  const { data, loading, error } = useLoader<any>('/api/admin/services');
  const services = monitoredServices(data);
  return (
    <section class="dash-card">
      <h2>
        <Link href="/admin/services">Services</Link>
      </h2>
      {error ? (
        <LoadError error={error} />
      ) : loading && !data ? (
        <Loading />
      ) : services.length === 0 ? (
        <p>No monitored services.</p>
      ) : (
        <ul class="dash-services">
          {services.map((s) => (
            <li key={s.name}>
              <span>{s.name}</span> <RunningIndicator on={s.running} />
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function ServerCard() {
  const { data, loading, error } = useLoader<any>('/api/info');
  return (
    <section class="dash-card">
      <h2>
        <Link href="/admin/system-info">Server</Link>
      </h2>
      {error ? <LoadError error={error} /> : loading && !data ? <Loading /> : <Rows rows={serverFacts(data)} />}
    </section>
  );
}

// The overview every level opens on.
export function ZorvikDashboard({ state }: { state: SessionState }) {
  const account = state.account ?? {};
  const { level } = state.session;
  const table = usageTable(state);
  const twostep = account.twostep_auth === true || account.twostep_auth === 'yes';
  const ns = [account.ns1, account.ns2].filter(Boolean).join(', ') || '—';
  const text = (v: unknown) => (v === undefined || v === null || v === '' ? '—' : String(v));
  return (
    <>
      <PageHeader title={account.username ?? state.session.username} subtitle={dashboardSubtitle(level, account)} />
      <div class="dash-figures">
        {dashboardFigures(state).map((f) => (
          <div class="dash-figure" key={f.label}>
            <div class="dash-figure-label">{f.label}</div>
            <div class="dash-figure-value">{f.value}</div>
          </div>
        ))}
      </div>
      <div class="dash-cards">
        <section class="dash-card dash-wide">
          <h2>Usage</h2>
          <LimitsTable limits={table.limits} usage={table.usage} />
        </section>
        {level === 'admin' && <ServicesCard />}
        {level === 'admin' && <ServerCard />}
        <MessagesCard level={level} />
        <section class="dash-card">
          <h2>Account</h2>
          <Rows
            rows={[
              ['Created', fmtDate(account.date_created)],
              ['Creator', text(account.creator)],
              ['Email', text(account.email)],
              ['IP', text(account.ip)],
              ['Name servers', ns],
              ['Two-step auth', twostep ? 'enabled' : 'off'],
            ]}
          />
          <FeatureBadges features={account.features ?? state.features} />
        </section>
      </div>
    </>
  );
}
