// IMAP Sync: copies a mailbox between this server and another IMAP server in
// a background job whose log the screen follows, and lists earlier runs.
import { useEffect, useRef, useState } from 'preact/hooks';
import { JobPanel } from '../../jobs/JobPanel';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { canStart, DIRECTIONS, EMPTY_FORM, startBody, withoutPasswords, type Direction, type IMAPSyncForm } from './logic';
import { Check, Field } from '../../ui/field';
import { Table } from '../../ui/table';
import '../accounttools/accounttools.css';

interface Migration {
  id: string;
  job_id: string;
  direction: string;
  mailbox: string;
  remote: string;
  started: string;
  status?: string;
}

interface Listing {
  allowed?: boolean;
  installed?: boolean;
  mailboxes?: string[];
  migrations?: Migration[] | null;
}

const PATH = '/api/user/imapsync';

export function IMAPSyncScreen(_props: { params?: Record<string, string> }) {
  const list = useLoader<Listing>(PATH);
  const [form, setForm] = useState<IMAPSyncForm>(EMPTY_FORM);
  const [job, setJob] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const req = useChangeRequest(PATH, (reply) => {
    setForm((f) => withoutPasswords(f));
    if (reply?.job?.id) setJob(reply.job.id);
    list.reload();
  });
  const data = list.data;
  const mailboxes = data?.mailboxes ?? [];
  useEffect(() => {
    if (form.mailbox === '' && mailboxes.length > 0) setForm((f) => ({ ...f, mailbox: mailboxes[0] }));
  }, [mailboxes.join('\n')]);

  const set = <K extends keyof IMAPSyncForm>(k: K, v: IMAPSyncForm[K]) => setForm((f) => ({ ...f, [k]: v }));
  const text = (k: 'localPassword' | 'host' | 'port' | 'remoteUser' | 'remotePassword') => (e: Event) =>
    set(k, (e.currentTarget as HTMLInputElement).value);
  const ended = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => list.reload(), 400);
  };

  if (list.loading && !data) return <Loading />;
  if (list.error) return <LoadError error={list.error} />;
  const migrations = data?.migrations ?? [];

  return (
    <>
      <PageHeader title="IMAP Sync" subtitle="Copy mail between one of your mailboxes and another IMAP server." />
      <ReadOnlyBanner />
      {data?.allowed === false ? (
        <p class="ui-note" role="status">
          IMAP Sync is not enabled for your account.
        </p>
      ) : (
        <>
          {data?.installed === false && (
            <p class="ui-note" role="alert">
              imapsync is not installed on this server. AlmaLinux/Rocky: dnf install imapsync (from EPEL);
              Debian/Ubuntu: install imapsync from the imapsync project's release.
            </p>
          )}
          <section class="ui-panel" aria-labelledby="imap-form-h">
            <h2 id="imap-form-h">New migration</h2>
            <ReviewPanel req={req} applyLabel="Start migration">
              <form
                class="ui-form"
                aria-label="IMAP Sync"
                onSubmit={(e) => {
                  e.preventDefault();
                  if (canStart(form)) req.start(startBody(form));
                }}
              >
                <Field id="imap-direction" label="Direction">
                  <select
                    id="imap-direction"
                    value={form.direction}
                    onChange={(e) => set('direction', e.currentTarget.value as Direction)}
                  >
                    <option value={DIRECTIONS[0]}>{DIRECTIONS[0]}: other server → here</option>
                    <option value={DIRECTIONS[1]}>{DIRECTIONS[1]}: here → other server</option>
                  </select>
                </Field>
                <Field id="imap-mailbox" label="E-mail account here">
                  <select id="imap-mailbox" value={form.mailbox} onChange={(e) => set('mailbox', e.currentTarget.value)}>
                    {mailboxes.map((m) => (
                      <option key={m} value={m}>
                        {m}
                      </option>
                    ))}
                  </select>
                </Field>
                <Field id="imap-local-pw" label="Its password">
                  <input
                    id="imap-local-pw"
                    type="password"
                    autocomplete="off"
                    value={form.localPassword}
                    onInput={text('localPassword')}
                  />
                </Field>
                <Field id="imap-host" label="Other server (IMAP host)">
                  <input
                    id="imap-host"
                    type="text"
                    autocomplete="off"
                    spellcheck={false}
                    value={form.host}
                    onInput={text('host')}
                  />
                </Field>
                <Field id="imap-port" label="Port">
                  <input id="imap-port" type="number" min={1} max={65535} value={form.port} onInput={text('port')} />
                </Field>
                <Field id="imap-remote-user" label="User there">
                  <input
                    id="imap-remote-user"
                    type="text"
                    autocomplete="off"
                    spellcheck={false}
                    value={form.remoteUser}
                    onInput={text('remoteUser')}
                  />
                </Field>
                <Field id="imap-remote-pw" label="Password there">
                  <input
                    id="imap-remote-pw"
                    type="password"
                    autocomplete="off"
                    value={form.remotePassword}
                    onInput={text('remotePassword')}
                  />
                </Field>
                <Check
                  id="imap-ssl"
                  label="SSL/TLS on connect (port 993); off = STARTTLS"
                  checked={form.ssl}
                  onChange={(on) => set('ssl', on)}
                />
                <Check
                  id="imap-insecure"
                  label="don't verify the other server's certificate"
                  checked={form.insecureTLS}
                  onChange={(on) => set('insecureTLS', on)}
                />
                <p class="ui-hint">
                  Every folder and message is copied; nothing is deleted on either side. Running it again copies only
                  what is new.
                </p>
                <div class="ui-actions">
                  <button type="submit" class="primary" disabled={req.busy || !canStart(form)}>
                    Start
                  </button>
                </div>
              </form>
            </ReviewPanel>
          </section>
        </>
      )}
      {job !== null && (
        <section class="ui-panel" aria-label="Job log">
          <JobPanel id={job} onEnd={ended} />
          <button type="button" onClick={() => setJob(null)}>
            Close
          </button>
        </section>
      )}
      <section class="ui-panel" aria-labelledby="imap-runs-h">
        <h2 id="imap-runs-h">Migrations</h2>
        {migrations.length === 0 ? (
          <EmptyState>None yet.</EmptyState>
        ) : (
          <Table class="at-rows">
            <thead>
              <tr>
                <th scope="col">Started</th>
                <th scope="col">Direction</th>
                <th scope="col">Mailbox</th>
                <th scope="col">Remote</th>
                <th scope="col">Status</th>
              </tr>
            </thead>
            <tbody>
              {migrations.map((m) => (
                <tr key={m.id} class="at-click" onClick={() => setJob(m.job_id)}>
                  <td>
                    <button type="button" class="at-open" aria-label={`Job log of the run started ${m.started}`}>
                      {m.started}
                    </button>
                  </td>
                  <td>{m.direction}</td>
                  <td>{m.mailbox}</td>
                  <td>{m.remote}</td>
                  <td>{m.status ?? ''}</td>
                </tr>
              ))}
            </tbody>
          </Table>
        )}
      </section>
    </>
  );
}
