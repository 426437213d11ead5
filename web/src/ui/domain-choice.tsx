// The domain a per-domain screen works on, and its selector for accounts
// with two or more domains.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { ChangeRequest } from '../review/change';
import { useSession } from '../session/store';
import { Select } from './field';
import './ui.css';

/**
 * The domain a per-domain screen starts at: the session's active domain
 * when it is one of the account's, else the first; null without domains.
 */
export function initialDomain(domains: readonly string[], active: string | undefined): string | null {
  if (active && domains.includes(active)) return active;
  return domains.length > 0 ? domains[0] : null;
}

export function useDomainChoice(): {
  domains: string[];
  domain: string | null;
  setDomain(d: string): void;
} {
  const { state } = useSession();
  const domains = state?.domains ?? [];
  const [chosen, setChosen] = useState<string | null>(null);
  const start = initialDomain(domains, state?.session.active_domain);
  // A choice that is no longer among the account's domains falls back.
  const domain = chosen !== null && domains.includes(chosen) ? chosen : start;
  return { domains, domain, setDomain: setChosen };
}

export function DomainSelect(props: { domains: string[]; domain: string | null; onChange(d: string): void }) {
  if (props.domains.length < 2) return null;
  return (
    <div class="ui-select-row">
      <label for="dom-choice">Domain</label>
      <Select id="dom-choice" value={props.domain ?? ''} options={props.domains} onChange={props.onChange} />
    </div>
  );
}

/** Runs `fn` whenever the domain changes after the first one. */
export function useOnDomainChange(domain: string | null, fn: () => void) {
  const seen = useRef(domain);
  useEffect(() => {
    if (domain === seen.current) return;
    seen.current = domain;
    fn();
  }, [domain]);
}

/**
 * A review belongs to the domain it was made for: a new domain cancels the
 * requests and clears their outcomes, then runs `then`.
 */
export function useDropOnDomainChange(domain: string | null, reqs: ChangeRequest[], then?: () => void) {
  useOnDomainChange(domain, () => {
    for (const r of reqs) {
      r.cancel();
      r.clearDone();
    }
    then?.();
  });
}
