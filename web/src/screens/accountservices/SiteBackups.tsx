// Create / restore backups: queueing a site backup of the chosen items,
// and restoring, deleting or downloading an archive of the home's backups
// folder. Backups and restores are DirectAdmin tasks, reviewed first.
import { useEffect, useState } from 'preact/hooks';
import { fmtDateTime, fmtSizeBytes } from '../../format';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { EmptyState, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { ReviewSubmit } from '../../ui/review';
import { useLaterReload } from '../../ui/later-reload';
import { allTicked, backupItemLabel, tickedItems } from './logic';
import { ListingPending } from './Pending';
import { Table } from '../../ui/table';
import './accountservices.css';

interface Listing {
  options: string[];
  backups: { name: string; size: number; time: string }[];
}

function ItemChoices(props: {
  legend: string;
  prefix: string;
  options: string[];
  ticked: Record<string, boolean>;
  onChange: (ticked: Record<string, boolean>) => void;
}) {
  return (
    <fieldset class="as-choices">
      <legend>{props.legend}</legend>
      {props.options.map((o) => (
        <div class="ui-check" key={o}>
          <input
            id={`${props.prefix}-${o}`}
            type="checkbox"
            checked={!!props.ticked[o]}
            onChange={(e) => props.onChange({ ...props.ticked, [o]: e.currentTarget.checked })}
          />
          <label for={`${props.prefix}-${o}`}>{backupItemLabel(o)}</label>
        </div>
      ))}
    </fieldset>
  );
}

export function SiteBackupsScreen(_props: { params?: Record<string, string> }) {
  const list = useLoader<Listing>('/api/user/backups');
  const later = useLaterReload(() => list.reload());
  const create = useChangeRequest('/api/user/backups', () => later());
  const restore = useChangeRequest('/api/user/backups/__name__/restore');
  const del = useChangeRequest('/api/user/backups/__name__/delete', () => list.reload());
  const [forCreate, setForCreate] = useState<Record<string, boolean> | null>(null);
  const [forRestore, setForRestore] = useState<Record<string, boolean> | null>(null);

  const options = list.data?.options ?? [];
  // Every option ticked when the first data comes.
  useEffect(() => {
    if (!list.data) return;
    setForCreate((t) => t ?? allTicked(list.data!.options ?? []));
    setForRestore((t) => t ?? allTicked(list.data!.options ?? []));
  }, [list.data]);

  const header = (
    <PageHeader
      title="Create / restore backups"
      subtitle="DirectAdmin's task queue writes the backups into the home's backups folder about a minute after the confirmation."
    />
  );
  if (!list.data) return <ListingPending header={header} loading={list.loading} error={list.error} />;
  const backups = list.data.backups ?? [];
  const createTicks = forCreate ?? allTicked(options);
  const restoreTicks = forRestore ?? allTicked(options);

  return (
    <>
      {header}
      <ReadOnlyBanner />
      <section class="ui-panel" aria-labelledby="bk-create-h">
        <h2 id="bk-create-h">Create backup</h2>
        <ReviewPanel req={create} applyLabel="Create backup">
          <form
            class="ui-form"
            aria-label="Create backup"
            onSubmit={(e) => {
              e.preventDefault();
              create.start({ items: tickedItems(options, createTicks) });
            }}
          >
            <ItemChoices
              legend="Back up these items"
              prefix="bk-create"
              options={options}
              ticked={createTicks}
              onChange={setForCreate}
            />
            <ReviewSubmit disabled={create.busy} />
          </form>
        </ReviewPanel>
      </section>

      <section class="ui-panel" aria-labelledby="bk-list-h">
        <h2 id="bk-list-h">Existing backups</h2>
        <ReviewPanel req={del} applyLabel="Delete backup" />
        <ReviewPanel req={restore} applyLabel="Restore" />
        {backups.length === 0 ? (
          <EmptyState>No backups yet.</EmptyState>
        ) : (
          <>
            <Table>
              <thead>
                <tr>
                  <th scope="col">File</th>
                  <th scope="col">Size</th>
                  <th scope="col">Created</th>
                  <th scope="col">
                    <span class="visually-hidden">Actions</span>
                  </th>
                </tr>
              </thead>
              <tbody>
                {backups.map((b) => (
                  <tr key={b.name}>
                    <td>
                      <code>{b.name}</code>
                    </td>
                    <td>{fmtSizeBytes(b.size)}</td>
                    <td>{fmtDateTime(b.time)}</td>
                    <td class="as-actions">
                      <a
                        href={`/api/user/backups/${encodeURIComponent(b.name)}/download`}
                        download={b.name}
                        aria-label={'Download ' + b.name}
                      >
                        Download
                      </a>{' '}
                      <button
                        type="button"
                        aria-label={'Restore ' + b.name}
                        disabled={restore.busy}
                        onClick={() => restore.startAt(b.name, { items: tickedItems(options, restoreTicks) })}
                      >
                        Restore
                      </button>
                      <button
                        type="button"
                        aria-label={'Delete ' + b.name}
                        disabled={del.busy}
                        onClick={() => del.startAt(b.name, {})}
                      >
                        Delete
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </Table>
            <ItemChoices
              legend="Restore these items"
              prefix="bk-restore"
              options={options}
              ticked={restoreTicks}
              onChange={setForRestore}
            />
          </>
        )}
      </section>
    </>
  );
}
