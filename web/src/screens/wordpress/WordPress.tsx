// WordPress Manager: the account's WordPress sites found by WP-CLI, a panel
// per site (details, debug mode, updates, administrator passwords), new
// installations, and for administrators the WP-CLI installer. Every change
// goes through review-then-apply; jobs are followed in the job log panel;
// generated passwords are shown once and gone after "Close".
import { useEffect, useRef, useState } from 'preact/hooks';
import { JobPanel } from '../../jobs/JobPanel';
import { useLoader } from '../../loader';
import { firstActive, useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { useSession } from '../../session/store';
import { OutsideLink } from '../../ui/outside-link';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import {
  coreUpdate,
  installBody,
  listOf,
  missingText,
  problems,
  versionText,
  withUpdates,
  type InstallForm,
  type WPItem,
  type WPListing,
  type WPSite,
} from './logic';
import { Field } from '../../ui/field';
import { Table } from '../../ui/table';
import './wordpress.css';

const LIST = '/api/user/wordpress';
const ACTION = '/api/user/wordpress/site/action';
const INSTALL = '/api/user/wordpress/install';
const CLI = '/api/admin/wordpress/wp-cli';

const EMPTY: InstallForm = { domain: '', sub: '', title: '', adminUser: '', adminEmail: '' };

// Runs `fn` once, `ms` after the last call; cleared when the screen closes.
function useLater() {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  return (fn: () => void, ms: number) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(fn, ms);
  };
}

export function WordPressScreen(_props: { params?: Record<string, string> }) {
  const list = useLoader<WPListing>(LIST);
  const { state } = useSession();
  const isAdmin = state?.session.levels?.includes('admin') ?? false;
  const [job, setJob] = useState<string | null>(null);
  const [site, setSite] = useState<string | null>(null);
  const [created, setCreated] = useState<{ url: string; user: string; password: string } | null>(null);
  const [form, setForm] = useState<InstallForm>(EMPTY);
  const later = useLater();

  const cli = useChangeRequest(CLI, (reply) => {
    if (reply?.job?.id) setJob(reply.job.id);
  });
  const install = useChangeRequest(INSTALL, (reply) => {
    if (reply?.job?.id) setJob(reply.job.id);
    if (reply?.admin_password) {
      setCreated({ url: reply.url ?? '', user: reply.admin_user ?? '', password: reply.admin_password });
    }
  });

  const data = list.data;
  const domains = data?.domains ?? [];
  useEffect(() => {
    if (form.domain === '' && domains.length > 0) setForm((f) => ({ ...f, domain: domains[0] }));
  }, [domains.join('\n')]);

  if (list.loading && !data) return <Loading />;
  if (list.error) return <LoadError error={list.error} />;

  const reloadSoon = () => later(() => list.reload(), 500);
  const jobPanel = job !== null && (
    <section class="ui-panel" aria-label="Job log">
      <JobPanel id={job} onEnd={reloadSoon} />
    </section>
  );
  const set = (k: keyof InstallForm) => (e: Event) => {
    const v = (e.currentTarget as HTMLInputElement).value;
    setForm((f) => ({ ...f, [k]: v }));
  };
  const header = <PageHeader title="WordPress Manager" subtitle="WordPress sites in your domains, managed with WP-CLI." />;

  if (data?.allowed === false) {
    return (
      <>
        {header}
        <p class="ui-note" role="status">
          WordPress Manager is not enabled for your account.
        </p>
      </>
    );
  }
  if (!data?.wpcli || !data?.php) {
    return (
      <>
        {header}
        <ReadOnlyBanner />
        <p class="ui-note" role="status">
          {missingText(data?.php)}
        </p>
        {isAdmin && data?.php && (
          <ReviewPanel req={cli} applyLabel="Install">
            <button type="button" class="primary" disabled={cli.busy} onClick={() => cli.start({})}>
              Install WP-CLI (official build)
            </button>
          </ReviewPanel>
        )}
        {jobPanel}
      </>
    );
  }

  const installs = data.installs ?? [];
  return (
    <>
      {header}
      <ReadOnlyBanner />
      {jobPanel}
      {created && (
        <div class="ui-note wp-secret" role="status">
          <span>
            Your new site: <OutsideLink address={created.url} /> — user{' '}
            <code>{created.user}</code>, password <code>{created.password}</code> (shown once).
          </span>{' '}
          <button type="button" onClick={() => setCreated(null)}>
            Close
          </button>
        </div>
      )}
      <section class="ui-panel" aria-labelledby="wp-installs-h">
        <h2 id="wp-installs-h">Installations</h2>
        {installs.length === 0 ? (
          <EmptyState>No WordPress found in your domains.</EmptyState>
        ) : (
          <Table>
            <thead>
              <tr>
                <th scope="col">Domain</th>
                <th scope="col">Folder</th>
                <th scope="col">Version</th>
                <th scope="col" />
              </tr>
            </thead>
            <tbody>
              {installs.map((i) => (
                <tr key={i.path}>
                  <td>{i.domain}</td>
                  <td>
                    <code>~/{i.rel}</code>
                  </td>
                  <td>{i.version || '?'}</td>
                  <td>
                    <button
                      type="button"
                      aria-expanded={site === i.path}
                      aria-label={`Manage ~/${i.rel}`}
                      onClick={() => setSite(site === i.path ? null : i.path)}
                    >
                      Manage
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </Table>
        )}
      </section>
      {site !== null && <SitePanel key={site} path={site} onJob={setJob} />}
      <section class="ui-panel" aria-labelledby="wp-install-h">
        <h2 id="wp-install-h">Install WordPress</h2>
        <ReviewPanel req={install} applyLabel="Install WordPress">
          <form
            class="ui-form"
            aria-label="Install WordPress"
            onSubmit={(e) => {
              e.preventDefault();
              if (form.domain) install.start(installBody(form));
            }}
          >
            <Field id="wp-domain" label="Domain">
              <select id="wp-domain" value={form.domain} onChange={set('domain')}>
                {domains.map((d) => (
                  <option key={d} value={d}>
                    {d}
                  </option>
                ))}
              </select>
            </Field>
            <span class="wp-slash">/</span>
            <Field id="wp-sub" label="Sub-folder (optional)">
              <input id="wp-sub" type="text" spellcheck={false} value={form.sub} onInput={set('sub')} />
            </Field>
            <Field id="wp-title" label="Site title">
              <input id="wp-title" type="text" value={form.title} onInput={set('title')} />
            </Field>
            <Field id="wp-admin-user" label="Admin user">
              <input
                id="wp-admin-user"
                type="text"
                autocomplete="off"
                spellcheck={false}
                value={form.adminUser}
                onInput={set('adminUser')}
              />
            </Field>
            <Field id="wp-admin-email" label="Admin e-mail">
              <input id="wp-admin-email" type="email" value={form.adminEmail} onInput={set('adminEmail')} />
            </Field>
            <p class="ui-hint">
              A new database and database user are created, the latest WordPress is downloaded and a strong admin
              password is generated.
            </p>
            <div class="ui-actions">
              <button type="submit" class="primary" disabled={install.busy || !form.domain}>
                Install
              </button>
            </div>
          </form>
        </ReviewPanel>
      </section>
    </>
  );
}

// One site: WP-CLI's view of it and the actions on it.
function SitePanel({ path, onJob }: { path: string; onJob: (id: string) => void }) {
  const site = useLoader<WPSite>(`/api/user/wordpress/site?path=${encodeURIComponent(path)}`);
  const [password, setPassword] = useState<{ user: string; password: string } | null>(null);
  const action = useChangeRequest(ACTION, (reply) => {
    if (reply?.job?.id) onJob(reply.job.id);
    site.reload();
  });
  // The login whose password is being reset, for the note.
  const resetUser = useRef('');
  const reset = useChangeRequest(ACTION, (reply) => {
    if (reply?.password) setPassword({ user: resetUser.current, password: reply.password });
  });
  const run = (name: string, extra: { name?: string } = {}) =>
    action.start({ path, action: name, name: extra.name ?? '' });

  const s = site.data;
  const active = firstActive([action, reset]);
  const plugins = listOf<WPItem>(s?.plugins);
  const themes = listOf<WPItem>(s?.themes);
  const admins = listOf(s?.admins);
  const update = s ? coreUpdate(s) : '';
  const found = problems(s?.errors);
  const pluginUpdates = withUpdates(plugins).length;
  const themeUpdates = withUpdates(themes).length;

  return (
    <section class="ui-panel" aria-label={`Site ${path}`}>
      {site.loading && !s ? (
        <Loading />
      ) : site.error ? (
        <LoadError error={site.error} />
      ) : (
        <>
          {found.length > 0 && (
            <div class="ui-note" role="alert">
              WP-CLI reported problems:{' '}
              {found.map((p) => (
                <span key={p.name} class="wp-problem">
                  <strong>{p.name}</strong>: {p.text}{' '}
                </span>
              ))}
            </div>
          )}
          <h2>
            WordPress {s?.version} <span class="ui-muted">{update ? `${update} available` : 'up to date'}</span>
          </h2>
          {password && (
            <div class="ui-note wp-secret" role="status">
              <span>
                New password for {password.user}: <code>{password.password}</code> — shown once; copy it now.
              </span>{' '}
              <button type="button" onClick={() => setPassword(null)}>
                Close
              </button>
            </div>
          )}
          {active && <ReviewPanel req={active} applyLabel={active === reset ? 'Set a new password' : 'Run'} />}
          <dl class="ui-facts">
            <div>
              <dt>Site</dt>
              <dd>
                <OutsideLink address={s?.siteurl} /> <OutsideLink address={`${s?.siteurl}/wp-admin/`} />
              </dd>
            </div>
            <div>
              <dt>Folder</dt>
              <dd>
                <code>{path}</code>
              </dd>
            </div>
            <div>
              <dt>Debug mode</dt>
              <dd>
                {s?.debug ? 'on' : 'off'}{' '}
                <button type="button" disabled={action.busy} onClick={() => run(s?.debug ? 'debug-off' : 'debug-on')}>
                  {s?.debug ? 'turn off' : 'turn on'}
                </button>
              </dd>
            </div>
          </dl>
          <div class="ui-actions">
            {update && (
              <button type="button" disabled={action.busy} onClick={() => run('update-core')}>
                Update WordPress
              </button>
            )}
            {pluginUpdates > 0 && (
              <button type="button" disabled={action.busy} onClick={() => run('update-plugins')}>
                Update {pluginUpdates} plugin(s)
              </button>
            )}
            {themeUpdates > 0 && (
              <button type="button" disabled={action.busy} onClick={() => run('update-themes')}>
                Update {themeUpdates} theme(s)
              </button>
            )}
          </div>
          <h3>Administrators</h3>
          <Table>
            <thead>
              <tr>
                <th scope="col">Login</th>
                <th scope="col">E-mail</th>
                <th scope="col" />
              </tr>
            </thead>
            <tbody>
              {admins.map((a) => (
                <tr key={a.user_login}>
                  <td>{a.user_login}</td>
                  <td>{a.user_email}</td>
                  <td>
                    <button
                      type="button"
                      disabled={reset.busy}
                      aria-label={`New password for ${a.user_login}`}
                      onClick={() => {
                        resetUser.current = a.user_login ?? '';
                        reset.start({ path, action: 'reset-password', user: a.user_login });
                      }}
                    >
                      New password
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </Table>
          <ItemTable title="Plugins" items={plugins} action="update-plugin" busy={action.busy} run={run} />
          <ItemTable title="Themes" items={themes} action="update-theme" busy={action.busy} run={run} />
        </>
      )}
    </section>
  );
}

function ItemTable(props: {
  title: string;
  items: WPItem[];
  action: string;
  busy: boolean;
  run: (action: string, extra: { name?: string }) => void;
}) {
  return (
    <>
      <h3>{props.title}</h3>
      <Table>
        <thead>
          <tr>
            <th scope="col">Name</th>
            <th scope="col">Status</th>
            <th scope="col">Version</th>
            <th scope="col" />
          </tr>
        </thead>
        <tbody>
          {props.items.map((i) => (
            <tr key={i.name}>
              <td>{i.title || i.name}</td>
              <td>{i.status}</td>
              <td>{versionText(i)}</td>
              <td>
                {i.update === 'available' && (
                  <button
                    type="button"
                    disabled={props.busy}
                    aria-label={`Update ${i.title || i.name}`}
                    onClick={() => props.run(props.action, { name: i.name })}
                  >
                    Update
                  </button>
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </Table>
    </>
  );
}
