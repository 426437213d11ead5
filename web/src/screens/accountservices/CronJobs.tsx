// Cron jobs: the account's scheduled jobs, adding and editing one (with
// presets for the schedule), deleting one and the address that receives the
// jobs' output; every change is reviewed first.
import { useEffect, useState } from 'preact/hooks';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { EmptyState, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { ReviewSubmit } from '../../ui/review';
import {
  CRON_PRESETS,
  EVERY_TIME,
  SCHEDULE_FIELDS,
  cronSubtitle,
  editedJobBody,
  newJobBody,
  otherEnv,
  type CronJob,
  type CronListing,
  type Schedule,
} from './logic';
import { ListingPending } from './Pending';
import { Field } from '../../ui/field';
import { Table } from '../../ui/table';
import './accountservices.css';

export const OUT_OF_SYNC =
  'The installed crontab differs from what is stored for this account. Saving any job re-installs it.';

export function CronJobsScreen(_props: { params?: Record<string, string> }) {
  const list = useLoader<CronListing>('/api/user/cron');
  const [editing, setEditing] = useState<CronJob | null>(null);
  const [fields, setFields] = useState<Schedule>(EVERY_TIME);
  const [command, setCommand] = useState('');
  const [mailto, setMailto] = useState('');

  const resetForm = () => {
    setEditing(null);
    setFields(EVERY_TIME);
    setCommand('');
  };
  const add = useChangeRequest('/api/user/cron/jobs', () => {
    resetForm();
    list.reload();
  });
  const update = useChangeRequest('/api/user/cron/jobs/__name__', () => {
    resetForm();
    list.reload();
  });
  const del = useChangeRequest('/api/user/cron/jobs/delete', () => list.reload());
  const mail = useChangeRequest('/api/user/cron/mailto', () => list.reload());

  const storedMailto = list.data?.env?.MAILTO ?? '';
  useEffect(() => setMailto(storedMailto), [storedMailto]);

  const header = (subtitle?: string) => <PageHeader title="Cron jobs" subtitle={subtitle} />;
  if (!list.data) return <ListingPending header={header()} loading={list.loading} error={list.error} />;
  const data = list.data;
  const jobs = data.jobs ?? [];
  const env = otherEnv(data.env ?? {});
  const save = editing ? update : add;

  const edit = (job: CronJob) => {
    add.cancel();
    update.cancel();
    setEditing(job);
    setFields({ minute: job.minute, hour: job.hour, day: job.day, month: job.month, weekday: job.weekday });
    setCommand(job.command);
  };

  return (
    <>
      {header(cronSubtitle(data))}
      <ReadOnlyBanner />
      {data.enabled && !data.in_sync && (
        <p class="ui-note" role="status">
          {OUT_OF_SYNC}
        </p>
      )}

      <section class="ui-panel" aria-labelledby="cron-jobs-h">
        <h2 id="cron-jobs-h">Scheduled jobs</h2>
        <ReviewPanel req={del} applyLabel="Delete job" />
        {jobs.length === 0 ? (
          <EmptyState>No cron jobs.</EmptyState>
        ) : (
          <Table>
            <thead>
              <tr>
                {SCHEDULE_FIELDS.map((f) => (
                  <th scope="col" key={f.key}>
                    {f.label}
                  </th>
                ))}
                <th scope="col">Command</th>
                <th scope="col">
                  <span class="visually-hidden">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {jobs.map((j) => (
                <tr key={j.id}>
                  {SCHEDULE_FIELDS.map((f) => (
                    <td key={f.key}>
                      <code>{j[f.key]}</code>
                    </td>
                  ))}
                  <td class="ui-value">
                    <code>{j.command}</code>
                  </td>
                  <td class="as-actions">
                    {data.enabled && (
                      <button type="button" aria-label={'Edit cron job ' + j.command} onClick={() => edit(j)}>
                        Edit
                      </button>
                    )}
                    <button
                      type="button"
                      aria-label={'Delete cron job ' + j.command}
                      disabled={del.busy}
                      onClick={() => del.start({ ids: [j.id] })}
                    >
                      Delete
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </Table>
        )}
      </section>

      {data.enabled && (
        <section class="ui-panel" aria-labelledby="cron-form-h">
          <h2 id="cron-form-h">{editing ? `Edit job #${editing.id}` : 'Add job'}</h2>
          <ReviewPanel req={save} applyLabel={editing ? 'Save job' : 'Add job'}>
            <form
              class="ui-form"
              aria-label={editing ? `Edit job #${editing.id}` : 'Add job'}
              onSubmit={(e) => {
                e.preventDefault();
                if (editing) {
                  update.startAt(String(editing.id), editedJobBody(editing, fields, command));
                } else {
                  add.start(newJobBody(fields, command));
                }
              }}
            >
              <div class="as-presets" role="group" aria-label="Presets">
                {CRON_PRESETS.map((p) => (
                  <button type="button" key={p.label} onClick={() => setFields(p.schedule)}>
                    {p.label}
                  </button>
                ))}
              </div>
              <div class="as-schedule">
                {SCHEDULE_FIELDS.map((f) => (
                  <Field key={f.key} id={`cron-${f.key}`} label={f.label}>
                    <input
                      id={`cron-${f.key}`}
                      type="text"
                      required
                      autocomplete="off"
                      spellcheck={false}
                      value={fields[f.key]}
                      onInput={(e) => setFields({ ...fields, [f.key]: e.currentTarget.value })}
                    />
                  </Field>
                ))}
              </div>
              <Field id="cron-command" label="Command">
                <input
                  id="cron-command"
                  type="text"
                  required
                  autocomplete="off"
                  spellcheck={false}
                  value={command}
                  onInput={(e) => setCommand(e.currentTarget.value)}
                />
              </Field>
              <div class="ui-actions">
                <button type="submit" class="primary" disabled={save.busy}>
                  Review
                </button>
                {editing && (
                  <button type="button" onClick={resetForm}>
                    Cancel edit
                  </button>
                )}
              </div>
            </form>
          </ReviewPanel>
        </section>
      )}

      <section class="ui-panel" aria-labelledby="cron-mail-h">
        <h2 id="cron-mail-h">Output email</h2>
        <ReviewPanel req={mail} applyLabel="Save address">
          <form
            class="ui-form"
            aria-label="Output email"
            onSubmit={(e) => {
              e.preventDefault();
              mail.start({ mailto: mailto.trim() });
            }}
          >
            <Field id="cron-mailto" label="MAILTO">
              <input
                id="cron-mailto"
                type="text"
                autocomplete="email"
                spellcheck={false}
                aria-describedby="cron-mailto-hint"
                value={mailto}
                onInput={(e) => setMailto(e.currentTarget.value)}
              />
              <small class="ui-hint" id="cron-mailto-hint">
                The jobs' output is mailed here; an empty address discards it.
              </small>
            </Field>
            <ReviewSubmit disabled={mail.busy} />
          </form>
        </ReviewPanel>
        {env.length > 0 && (
          <>
            <h3>Environment</h3>
            <Table>
              <tbody>
                {env.map(([k, v]) => (
                  <tr key={k}>
                    <th scope="row">
                      <code>{k}</code>
                    </th>
                    <td class="ui-value">
                      <code>{v}</code>
                    </td>
                  </tr>
                ))}
              </tbody>
            </Table>
          </>
        )}
      </section>
    </>
  );
}
