// The per-domain mail screens' common start: the chosen domain, the GET of
// its data under /api/user/email/{domain}, and whether the data shown
// belongs to the chosen domain (an earlier domain's is not shown while the
// chosen one loads).
import { useRef } from 'preact/hooks';
import { useLoader } from '../../loader';
import { useDomainChoice } from '../../ui/domain-choice';

export function useDomainListing<T>(suffix: string) {
  const { domains, domain, setDomain } = useDomainChoice();
  const base = domain === null ? null : '/api/user/email/' + encodeURIComponent(domain) + suffix;
  const listing = useLoader<T>(base);
  const dataFor = useRef<string | null>(null);
  if (!listing.loading && !listing.error && listing.data !== undefined) dataFor.current = domain;
  const shown = listing.data !== undefined && dataFor.current === domain;
  return { domains, domain, setDomain, base: base ?? '', listing, data: shown ? listing.data : undefined };
}
