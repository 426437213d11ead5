// Admin backup / transfer: DirectAdmin's own account backups. Backups and
// restores are queued as DirectAdmin tasks and archives are deleted, each
// reviewed first; the schedules are only shown.
import { useState } from 'preact/hooks';
import { fmtDateTime, fmtSizeBytes } from '../../format';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { backupLabel, cronWhere, cronWho, restoreBody, tickedNames, type BackupCron } from './logic';
import { Table } from '../../ui/table';
import '../accountservices/accountservices.css';

interface BackupFile {
  name: string;
  user: string;
  size: number;
  mtime: string;
}

interface View {
  path: string;
  users: string[] | null;
  crons: BackupCron[] | null;
  files: BackupFile[];
  ips: string[] | null;
}

export function AdminBackupsScreen(_props: { params?: Record<string, string> }) {
  const view = useLoader<View>('/api/admin/backups');
  const [users, setUsers] = useState<Record<string, boolean>>({});
  const [files, setFiles] = useState<Record<string, boolean>>({});
  const [choice, setChoice] = useState<'file' | 'select'>('file');
  const [ip, setIP] = useState('');
  const run = useChangeRequest('/api/admin/backups/run', () => setUsers({}));
  const restore = useChangeRequest('/api/admin/backups/restore', () => setFiles({}));
  const del = useChangeRequest('/api/admin/backups/delete', () => view.reload());

  const path = view.data?.path ?? '';
  const header = (
    <PageHeader
      title="Admin backup / transfer"
      subtitle={`DirectAdmin's own backup system does the work through the task queue · ${path || 'no local path configured'}`}
      actions={
        <button type="button" onClick={() => view.reload()}>
          Refresh
        </button>
      }
    />
  );
  if (view.loading && !view.data) {
    return (
      <>
        {header}
        <Loading />
      </>
    );
  }
  if (!view.data) {
    return (
      <>
        {header}
        <LoadError error={view.error} />
      </>
    );
  }
  const allUsers = view.data.users ?? [];
  const crons = view.data.crons ?? [];
  const archives = view.data.files ?? [];
  const ips = view.data.ips ?? [];
  const chosenUsers = tickedNames(allUsers, users);
  const chosenFiles = tickedNames(
    archives.map((f) => f.name),
    files,
  );
  const assigned = ip || ips[0] || '';

  return (
    <>
      {header}
      <ReadOnlyBanner />
      <section class="ui-panel" aria-labelledby="ab-now-h">
        <h2 id="ab-now-h">Back up now</h2>
        <ReviewPanel req={run} applyLabel="Queue backup">
          <form
            class="ui-form"
            aria-label="Back up now"
            onSubmit={(e) => {
              e.preventDefault();
              run.start({ users: chosenUsers });
            }}
          >
            <fieldset class="as-choices">
              <legend>Accounts (none ticked: all of them)</legend>
              {allUsers.map((u) => (
                <div class="ui-check" key={u}>
                  <input
                    id={`ab-user-${u}`}
                    type="checkbox"
                    checked={!!users[u]}
                    onChange={(e) => setUsers({ ...users, [u]: e.currentTarget.checked })}
                  />
                  <label for={`ab-user-${u}`}>{u}</label>
                </div>
              ))}
            </fieldset>
            <div class="ui-actions">
              <button type="submit" class="primary" disabled={run.busy}>
                {backupLabel(chosenUsers.length)}
              </button>
            </div>
          </form>
        </ReviewPanel>
      </section>

      <section class="ui-panel" aria-labelledby="ab-cron-h">
        <h2 id="ab-cron-h">Scheduled backups</h2>
        {crons.length === 0 ? (
          <EmptyState>None scheduled (set them in DirectAdmin for now).</EmptyState>
        ) : (
          <Table aria-label="Scheduled backups">
            <thead>
              <tr>
                <th scope="col">Minute</th>
                <th scope="col">Hour</th>
                <th scope="col">Day</th>
                <th scope="col">Month</th>
                <th scope="col">Weekday</th>
                <th scope="col">Who</th>
                <th scope="col">Where</th>
              </tr>
            </thead>
            <tbody>
              {crons.map((c) => (
                <tr key={c.id}>
                  <td>{c.minute}</td>
                  <td>{c.hour}</td>
                  <td>{c.dayofmonth}</td>
                  <td>{c.month}</td>
                  <td>{c.dayofweek}</td>
                  <td>{cronWho(c)}</td>
                  <td>{cronWhere(c)}</td>
                </tr>
              ))}
            </tbody>
          </Table>
        )}
      </section>

      <section class="ui-panel" aria-labelledby="ab-restore-h">
        <h2 id="ab-restore-h">Restore</h2>
        <ReviewPanel req={del} applyLabel="Delete file" />
        {archives.length === 0 ? (
          <EmptyState>{path ? `No backup files in ${path}.` : 'No backup files.'}</EmptyState>
        ) : (
          <ReviewPanel req={restore} applyLabel="Queue restore">
            <form
              class="ui-form"
              aria-label="Restore"
              onSubmit={(e) => {
                e.preventDefault();
                restore.start(restoreBody(chosenFiles, choice, assigned));
              }}
            >
              <Table aria-label="Backup files">
                <thead>
                  <tr>
                    <th scope="col">
                      <span class="visually-hidden">Choose</span>
                    </th>
                    <th scope="col">File</th>
                    <th scope="col">User</th>
                    <th scope="col">Size</th>
                    <th scope="col">Date</th>
                    <th scope="col">
                      <span class="visually-hidden">Actions</span>
                    </th>
                  </tr>
                </thead>
                <tbody>
                  {archives.map((f) => (
                    <tr key={f.name}>
                      <td>
                        <input
                          id={`ab-file-${f.name}`}
                          type="checkbox"
                          checked={!!files[f.name]}
                          onChange={(e) => setFiles({ ...files, [f.name]: e.currentTarget.checked })}
                        />
                        <label class="visually-hidden" for={`ab-file-${f.name}`}>
                          {`Choose ${f.name}`}
                        </label>
                      </td>
                      <td>
                        <code>{f.name}</code>
                      </td>
                      <td>{f.user}</td>
                      <td>{fmtSizeBytes(f.size)}</td>
                      <td>{fmtDateTime(f.mtime)}</td>
                      <td class="as-actions">
                        <button
                          type="button"
                          aria-label={'Delete ' + f.name}
                          disabled={del.busy}
                          onClick={() => del.start({ file: f.name })}
                        >
                          Delete
                        </button>
                      </td>
                    </tr>
                  ))}
                </tbody>
              </Table>
              <fieldset class="as-choices">
                <legend>IP address</legend>
                <div class="ui-check">
                  <input
                    id="ab-ip-file"
                    type="radio"
                    name="ab-ip"
                    checked={choice === 'file'}
                    onChange={() => setChoice('file')}
                  />
                  <label for="ab-ip-file">IP from backup</label>
                </div>
                <div class="ui-check">
                  <input
                    id="ab-ip-select"
                    type="radio"
                    name="ab-ip"
                    checked={choice === 'select'}
                    onChange={() => setChoice('select')}
                  />
                  <label for="ab-ip-select">Assign IP:</label>
                  <label class="visually-hidden" for="ab-ip">
                    IP to assign
                  </label>
                  <select
                    id="ab-ip"
                    value={assigned}
                    disabled={choice !== 'select'}
                    onChange={(e) => setIP(e.currentTarget.value)}
                  >
                    {ips.map((a) => (
                      <option key={a} value={a}>
                        {a}
                      </option>
                    ))}
                  </select>
                </div>
              </fieldset>
              <div class="ui-actions">
                <button type="submit" class="primary" disabled={restore.busy || chosenFiles.length === 0}>
                  {`Restore ${chosenFiles.length} file(s)`}
                </button>
              </div>
            </form>
          </ReviewPanel>
        )}
      </section>
    </>
  );
}
