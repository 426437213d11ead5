// E-mail accounts: the mailboxes, forwarders and catch-all of one of the
// account's domains, each change made through review and apply.
import { useRef, useState } from 'preact/hooks';
import { useLoader } from '../../loader';
import { useChangeRequest, type ChangeRequest } from '../../review/change';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { Tabs } from '../../ui/tabs';
import { DomainSelect, useDomainChoice, useOnDomainChange } from '../../ui/domain-choice';
import { Forwarders } from './Forwarders';
import { mailSubtitle, type MailListing } from './logic';
import { Mailboxes } from './Mailboxes';
import './mail.css';

const TABS = [
  { id: 'mailboxes', label: 'Mailboxes' },
  { id: 'forwarders', label: 'Forwarders & catch-all' },
] as const;
type Tab = (typeof TABS)[number]['id'];

/** The change requests of the screen, dropped together when the domain changes. */
export type MailRequests = Record<
  'create' | 'del' | 'password' | 'quota' | 'fwdSet' | 'fwdDel' | 'catchAll',
  ChangeRequest
>;

export function EmailAccountsScreen(_props: { params?: Record<string, string> }) {
  const { domains, domain, setDomain } = useDomainChoice();
  const [tab, setTab] = useState<Tab>('mailboxes');
  const base = domain === null ? null : '/api/user/email/' + encodeURIComponent(domain);
  const listing = useLoader<MailListing>(base);
  const reload = listing.reload;
  const b = base ?? '';
  const reqs: MailRequests = {
    create: useChangeRequest(b + '/accounts', reload),
    del: useChangeRequest(b + '/accounts/__name__/delete', reload),
    password: useChangeRequest(b + '/accounts/__name__/password', reload),
    quota: useChangeRequest(b + '/accounts/__name__/quota', reload),
    fwdSet: useChangeRequest(b + '/forwarders', reload),
    fwdDel: useChangeRequest(b + '/forwarders/__name__/delete', reload),
    catchAll: useChangeRequest(b + '/catch-all', reload),
  };
  // A review belongs to the domain it was made for; the forms (keyed by
  // domain) start afresh.
  useOnDomainChange(domain, () => {
    for (const r of Object.values(reqs)) {
      r.cancel();
      r.clearDone();
    }
  });

  const l = listing.data;
  // Data of an earlier domain is not shown while the chosen one loads.
  const dataFor = useRef<string | null>(null);
  if (!listing.loading && !listing.error && l !== undefined) dataFor.current = domain;
  const shown = l !== undefined && dataFor.current === domain;

  return (
    <>
      <PageHeader
        title="Email accounts"
        subtitle={shown ? mailSubtitle(l) : undefined}
        actions={<DomainSelect domains={domains} domain={domain} onChange={setDomain} />}
      />
      <ReadOnlyBanner />
      {domain === null ? (
        <EmptyState>This account has no domains.</EmptyState>
      ) : listing.loading && !shown ? (
        <Loading />
      ) : listing.error ? (
        <LoadError error={listing.error} />
      ) : shown ? (
        <>
          <Tabs prefix="mail" tabs={TABS} active={tab} onSelect={setTab}>
            {tab === 'mailboxes' ? (
              <Mailboxes key={domain} domain={domain} listing={l} reqs={reqs} />
            ) : (
              <Forwarders key={domain} domain={domain} listing={l} reqs={reqs} />
            )}
          </Tabs>
        </>
      ) : null}
    </>
  );
}
