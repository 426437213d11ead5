// One zone for the administrator: its records with additions and deletions
// queued through review and apply, and the zone file's text to replace.
import { useState } from 'preact/hooks';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { RecordForm } from './RecordForm';
import { RecordsPanel, type ZoneRecord } from './RecordsPanel';
import { useLaterReload } from '../../ui/later-reload';

interface AdminZone {
  file?: string;
  soa?: { serial?: number | string } | null;
  default_ttl?: number;
  records?: ZoneRecord[];
  raw?: string;
}

export function DnsZoneScreen(props: { params: Record<string, string> }) {
  const name = props.params.domain ?? '';
  const base = '/api/admin/dns/' + encodeURIComponent(name);
  const zone = useLoader<AdminZone>(base);
  const later = useLaterReload(zone.reload);
  const del = useChangeRequest(base + '/records/delete', later);
  const add = useChangeRequest(base + '/records', later);
  // The edited text; null while the editor holds the file's text.
  const [edited, setEdited] = useState<string | null>(null);
  const raw = useChangeRequest(base + '/raw', () => {
    setEdited(null);
    later();
  });

  const z = zone.data;
  const defaultTTL = z?.default_ttl ?? 0;
  const records = z?.records ?? [];
  const text = edited ?? z?.raw ?? '';
  const changed = edited !== null && edited !== (z?.raw ?? '');
  const subtitle = z
    ? [z.file ?? '', 'serial ' + String(z.soa?.serial ?? '—'), 'TTL ' + String(defaultTTL)].join(' · ')
    : undefined;

  return (
    <>
      <PageHeader title={name} subtitle={subtitle} crumbs={[{ href: '/admin/dns', label: 'DNS administration' }]} />
      <ReadOnlyBanner />
      {zone.loading && !z ? (
        <Loading />
      ) : zone.error && !z ? (
        <LoadError error={zone.error} />
      ) : (
        <>
          <RecordsPanel records={records} defaultTTL={defaultTTL} del={del} canDelete />
          <section class="ui-panel">
            <h2>Add record</h2>
            <ReviewPanel req={add} applyLabel="Add record" />
            <RecordForm
              idPrefix="zone-add"
              busy={add.busy}
              namePlaceholder="@"
              ttlLabel="TTL (optional)"
              onSubmit={(body) => add.start(body)}
            />
          </section>
          <section class="ui-panel">
            <h2>
              <label for="zone-raw">Raw zone file</label>
            </h2>
            <ReviewPanel req={raw} applyLabel="Replace zone file" />
            <textarea
              id="zone-raw"
              class="ui-raw"
              rows={20}
              spellcheck={false}
              value={text}
              onInput={(e) => setEdited(e.currentTarget.value)}
            />
            <div class="ui-actions">
              <button
                type="button"
                class="primary"
                disabled={!changed || raw.busy}
                onClick={() => raw.start({ content: text })}
              >
                Review
              </button>
              <button type="button" disabled={edited === null || raw.busy} onClick={() => setEdited(null)}>
                Discard edits
              </button>
            </div>
          </section>
        </>
      )}
    </>
  );
}
