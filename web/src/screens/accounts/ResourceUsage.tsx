// The account's own resource caps and what its slice uses now.
import { useLoader } from '../../loader';
import { LoadError, Loading, PageHeader } from '../../ui/page';
import { limitLines, usageFigures } from './manageLogic';

const TITLE = 'Resource Usage';

interface LimitsReply {
  error?: string;
  scope?: string;
  limits?: Record<string, number>;
  usage?: { available: boolean; memory_bytes: number; tasks: number; cpu_seconds: number };
}

export function ResourceUsageScreen(_props: { params?: Record<string, string> }) {
  const view = useLoader<LimitsReply>('/api/user/resource-limits');
  if (view.loading && !view.data) {
    return (
      <>
        <PageHeader title={TITLE} />
        <Loading />
      </>
    );
  }
  if (!view.data) {
    return (
      <>
        <PageHeader title={TITLE} />
        <LoadError error={view.error} />
      </>
    );
  }
  const { error, scope, limits, usage } = view.data;
  if (error || !limits || !usage) {
    return (
      <>
        <PageHeader title={TITLE} />
        <p class="ui-note" role="alert">
          {error || 'No resource data for this account.'}
        </p>
      </>
    );
  }
  const now = usageFigures(usage, limits);
  return (
    <>
      <PageHeader title={TITLE} subtitle={scope} />
      <section class="ui-panel" aria-labelledby="res-now-h">
        <h2 id="res-now-h">Now</h2>
        {usage.available ? (
          <dl class="ui-facts">
            <div>
              <dt>Memory</dt>
              <dd>{now.memory}</dd>
            </div>
            <div>
              <dt>Processes</dt>
              <dd>{now.processes}</dd>
            </div>
            <div>
              <dt>CPU time used</dt>
              <dd>{now.cpu}</dd>
            </div>
          </dl>
        ) : (
          <p>Nothing is running for your account right now.</p>
        )}
      </section>
      <section class="ui-panel" aria-labelledby="res-limits-h">
        <h2 id="res-limits-h">Limits</h2>
        <dl class="ui-facts">
          {limitLines(limits).map(([label, value]) => (
            <div key={label}>
              <dt>{label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
      </section>
    </>
  );
}
