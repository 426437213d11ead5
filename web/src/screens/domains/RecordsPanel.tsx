// The records panel of a zone: the records table with a delete button on each
// row that may be deleted, and the review of a queued deletion.
import type { ChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { EmptyState } from '../../ui/page';
import { Table } from '../../ui/table';

// One record of a zone; editable false marks a DNSSEC signing record and
// protected one the zone cannot do without.
export interface ZoneRecord {
  line?: number;
  name: string;
  type: string;
  value: string;
  ttl?: number;
  editable?: boolean;
  protected?: boolean;
}

export function RecordsPanel(props: {
  records: ZoneRecord[];
  defaultTTL: number;
  del: ChangeRequest;
  // False shows the records without the review and the delete buttons.
  canDelete: boolean;
}) {
  const { records, defaultTTL, del, canDelete } = props;
  // A delete button is named with its record; the value joins the name when
  // the zone has more records of that name and type.
  const shared = new Map<string, number>();
  for (const r of records) shared.set(r.type + ' ' + r.name, (shared.get(r.type + ' ' + r.name) ?? 0) + 1);
  const deleteLabel = (r: ZoneRecord) =>
    `Delete ${r.type} record ${r.name}` + ((shared.get(r.type + ' ' + r.name) ?? 0) > 1 ? ' ' + r.value : '');
  return (
    <section class="ui-panel">
      <h2>Records</h2>
      {canDelete && <ReviewPanel req={del} applyLabel="Delete record" />}
      {records.length === 0 ? (
        <EmptyState>No records.</EmptyState>
      ) : (
        <Table>
          <thead>
            <tr>
              <th scope="col">Name</th>
              <th scope="col">Type</th>
              <th scope="col">Value</th>
              <th scope="col">TTL</th>
              <th scope="col">
                <span class="visually-hidden">Actions</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {records.map((r, i) => (
              <tr key={`${r.line ?? i}-${r.type}-${r.name}`} class={r.editable === false ? 'ui-muted' : undefined}>
                <td>
                  <code>{r.name}</code>
                </td>
                <td>
                  <span class="ui-badge">{r.type}</span>
                </td>
                <td class="ui-value">
                  <code>{r.value}</code>
                </td>
                <td>{r.ttl ? r.ttl : defaultTTL}</td>
                <td>
                  {r.editable === false ? (
                    <span class="ui-badge" title="Managed by DNSSEC signing">
                      signed
                    </span>
                  ) : r.protected ? (
                    <span class="ui-badge" title="Required for the zone">
                      required
                    </span>
                  ) : (
                    canDelete && (
                      <button
                        type="button"
                        aria-label={deleteLabel(r)}
                        disabled={del.busy}
                        onClick={() => del.start({ type: r.type, name: r.name, value: r.value })}
                      >
                        Delete
                      </button>
                    )
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </Table>
      )}
    </section>
  );
}
