// Domain setup: the account's domains, each leading to its detail.
import { useLoader } from '../../loader';
import { LoadError, Loading, PageHeader } from '../../ui/page';
import { DomainsTable } from './DomainsTable';
import type { DomainInfo } from './logic';

export function DomainListScreen(_props: { params?: Record<string, string> }) {
  const list = useLoader<{ domains: DomainInfo[] }>('/api/user/domains');
  return (
    <>
      <PageHeader title="Domain setup" />
      {list.loading && !list.data ? (
        <Loading />
      ) : list.error && !list.data ? (
        <LoadError error={list.error} />
      ) : (
        <section class="ui-panel">
          <DomainsTable
            domains={list.data?.domains ?? []}
            link={(d) => '/user/domains/' + encodeURIComponent(d.domain)}
          />
        </section>
      )}
    </>
  );
}
