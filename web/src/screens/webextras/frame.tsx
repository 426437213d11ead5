// The frame the per-domain site screens share: the chosen domain, the
// listing of its route, the page header with the domain selector, and the
// load states.
import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { useLoader } from '../../loader';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { DomainSelect, useDomainChoice } from '../../ui/domain-choice';
import '../mail/mail.css';
import './webextras.css';

export { useDropOnDomainChange } from '../../ui/domain-choice';

export interface SiteData<T> {
  domains: string[];
  domain: string | null;
  setDomain(d: string): void;
  // "/api/user/web/<domain>/<kind>", "" while no domain is known.
  base: string;
  // The listing of the chosen domain; undefined while it loads.
  data: T | undefined;
  loading: boolean;
  error: string;
  reload(): void;
}

/** The listing GET /api/user/web/<domain>/<kind> of the chosen domain. */
export function useSiteData<T>(kind: string): SiteData<T> {
  const { domains, domain, setDomain } = useDomainChoice();
  const base = domain === null ? null : `/api/user/web/${encodeURIComponent(domain)}/${kind}`;
  const listing = useLoader<T>(base);
  // Data of an earlier domain is not shown while the chosen one loads.
  const dataFor = useRef<string | null>(null);
  if (!listing.loading && !listing.error && listing.data !== undefined) dataFor.current = domain;
  const data = dataFor.current === domain ? listing.data : undefined;
  return {
    domains,
    domain,
    setDomain,
    base: base ?? '',
    data,
    loading: listing.loading,
    error: listing.error,
    reload: listing.reload,
  };
}

export function SitePage<T>(props: {
  title: string;
  site: SiteData<T>;
  subtitle?: (data: T) => ComponentChildren;
  children: (data: T, domain: string) => ComponentChildren;
}) {
  const { site } = props;
  const { data, domain } = site;
  return (
    <>
      <PageHeader
        title={props.title}
        subtitle={data !== undefined && props.subtitle ? props.subtitle(data) : undefined}
        actions={<DomainSelect domains={site.domains} domain={domain} onChange={site.setDomain} />}
      />
      <ReadOnlyBanner />
      {domain === null ? (
        <EmptyState>This account has no domains.</EmptyState>
      ) : site.error ? (
        <LoadError error={site.error} />
      ) : data === undefined ? (
        <Loading />
      ) : (
        props.children(data, domain)
      )}
    </>
  );
}
