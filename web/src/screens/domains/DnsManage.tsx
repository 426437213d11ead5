// DNS management: the records of one of the account's zones, with record
// additions and deletions queued for DirectAdmin through review and apply.
import { useRef } from 'preact/hooks';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { useSession } from '../../session/store';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { DomainSelect, useDomainChoice, useOnDomainChange } from '../../ui/domain-choice';
import { zoneSubtitle } from './logic';
import { RecordForm } from './RecordForm';
import { RecordsPanel, type ZoneRecord } from './RecordsPanel';
import { useLaterReload } from '../../ui/later-reload';

interface UserZone {
  soa?: { serial?: number | string } | null;
  default_ttl?: number;
  dnssec?: boolean;
  records?: ZoneRecord[];
  note?: string;
}

export const DNS_DISABLED = 'DNS control is disabled for this account; records are shown read-only.';

export function DnsManageScreen(_props: { params?: Record<string, string> }) {
  const { state } = useSession();
  const control = state?.features?.dnscontrol === true;
  const { domains, domain, setDomain } = useDomainChoice();
  const base = domain === null ? null : '/api/user/dns/' + encodeURIComponent(domain);
  const zone = useLoader<UserZone>(base);
  const later = useLaterReload(zone.reload);
  const del = useChangeRequest((base ?? '') + '/records/delete', later);
  const add = useChangeRequest((base ?? '') + '/records', later);
  // A review belongs to the domain it was made for.
  useOnDomainChange(domain, () => {
    del.cancel();
    del.clearDone();
    add.cancel();
    add.clearDone();
  });

  const z = zone.data;
  const defaultTTL = z?.default_ttl ?? 0;
  const records = z?.records ?? [];
  // Data of an earlier domain is not shown while the chosen one loads.
  const dataFor = useRef<string | null>(null);
  if (!zone.loading && !zone.error && z !== undefined) dataFor.current = domain;
  const shown = z !== undefined && dataFor.current === domain;

  return (
    <>
      <PageHeader
        title="DNS management"
        subtitle={shown ? zoneSubtitle(z?.soa?.serial, defaultTTL, !!z?.dnssec) : undefined}
        actions={<DomainSelect domains={domains} domain={domain} onChange={setDomain} />}
      />
      <ReadOnlyBanner />
      {!control && (
        <p class="ui-note" role="status">
          {DNS_DISABLED}
        </p>
      )}
      {domain === null ? (
        <EmptyState>No domains.</EmptyState>
      ) : zone.loading && !shown ? (
        <Loading />
      ) : zone.error ? (
        // Without the feature the server refuses the zone; the note says why.
        control && <LoadError error={zone.error} />
      ) : (
        <>
          <RecordsPanel records={records} defaultTTL={defaultTTL} del={del} canDelete={control} />
          {control && (
            <section class="ui-panel">
              <h2>Add record</h2>
              <ReviewPanel req={add} applyLabel="Add record" />
              <RecordForm
                idPrefix="dns-add"
                busy={add.busy}
                nameHint={`relative to ${domain}, or @`}
                ttlLabel="TTL"
                ttlPlaceholder={String(defaultTTL)}
                onSubmit={(body) => add.start(body)}
              />
              {z?.note && <p class="ui-hint">{z.note}</p>}
            </section>
          )}
        </>
      )}
    </>
  );
}
