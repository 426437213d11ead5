// Git: the account's repositories in ~/git, their deploy folders, push
// addresses, webhooks and deploy keys, with deploys followed in a job log.
import { useEffect, useRef, useState } from 'preact/hooks';
import { fmtDateTime } from '../../format';
import { JobPanel } from '../../jobs/JobPanel';
import { useLoader } from '../../loader';
import { firstActive, useChangeRequest, type ChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import {
  createBody,
  deployedOnce,
  deployLabel,
  EMPTY_NEW_REPO,
  otherBranches,
  type GitListing,
  type GitRow,
  type NewRepoForm,
} from './logic';
import { Check, Field } from '../../ui/field';
import { Table } from '../../ui/table';
import './git.css';

const PATH = '/api/user/git';

// Reloads the list a moment after a job ended.
function useDelayedReload(reload: () => void, ms: number) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  return () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(reload, ms);
  };
}

// A copy control that reads "copied" for 1.2 seconds after copying.
function CopyButton(props: { text: string; label: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(props.text);
    } catch {
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), 1200);
  };
  return (
    <button type="button" class="git-copy" aria-label={props.label} onClick={copy}>
      {copied ? 'copied' : 'copy'}
    </button>
  );
}

export function GitScreen(_props: { params?: Record<string, string> }) {
  const list = useLoader<GitListing>(PATH);
  const data = list.data;
  if (list.loading && !data) return <Loading />;
  if (list.error) return <LoadError error={list.error} />;
  const repos = data?.repos ?? [];

  return (
    <>
      <PageHeader title="Git" subtitle="Repositories in ~/git, deployed into your site folders on push, by webhook or on demand." />
      <ReadOnlyBanner />
      {data?.allowed === false ? (
        <p class="ui-note" role="status">
          Git is not enabled for your account.
        </p>
      ) : data?.installed === false ? (
        <p class="ui-note" role="alert">
          git is not installed on the server.
        </p>
      ) : (
        <NewRepository ssh={data?.ssh ?? false} reload={list.reload} />
      )}
      {repos.length === 0 ? (
        <EmptyState>No repositories yet.</EmptyState>
      ) : (
        repos.map((row) => <RepoPanel key={row.repo.name} row={row} reload={list.reload} />)
      )}
    </>
  );
}

function NewRepository(props: { ssh: boolean; reload: () => void }) {
  const [form, setForm] = useState<NewRepoForm>(EMPTY_NEW_REPO);
  const [job, setJob] = useState<string | null>(null);
  const reloadLater = useDelayedReload(props.reload, 500);
  const req = useChangeRequest(PATH, (reply) => {
    setForm((f) => ({ ...f, name: '', remote: '' }));
    if (reply?.job?.id) setJob(reply.job.id);
    props.reload();
  });
  const set = <K extends keyof NewRepoForm>(k: K, v: NewRepoForm[K]) => setForm((f) => ({ ...f, [k]: v }));
  const text = (k: 'name' | 'remote' | 'branch' | 'deployPath') => (e: Event) =>
    set(k, (e.currentTarget as HTMLInputElement).value);

  return (
    <section class="ui-panel" aria-labelledby="git-new-h">
      <h2 id="git-new-h">New repository</h2>
      <ReviewPanel req={req} applyLabel="Create repository">
        <form
          class="ui-form"
          aria-label="New repository"
          onSubmit={(e) => {
            e.preventDefault();
            if (form.name.trim() !== '') req.start(createBody(form));
          }}
        >
          <Field id="git-name" label="name">
            <input id="git-name" type="text" spellcheck={false} autocomplete="off" value={form.name} onInput={text('name')} />
          </Field>
          <Field id="git-remote" label="clone from (optional)">
            <input
              id="git-remote"
              type="text"
              spellcheck={false}
              autocomplete="off"
              placeholder="https://github.com/owner/repo.git or git@github.com:owner/repo.git"
              value={form.remote}
              onInput={text('remote')}
            />
          </Field>
          <Field id="git-branch" label="branch">
            <input id="git-branch" type="text" spellcheck={false} value={form.branch} onInput={text('branch')} />
          </Field>
          <Field id="git-folder" label="deploy folder">
            <input
              id="git-folder"
              type="text"
              spellcheck={false}
              placeholder="domains/example.com/public_html"
              value={form.deployPath}
              onInput={text('deployPath')}
            />
          </Field>
          <Check
            id="git-auto"
            label="deploy automatically"
            checked={form.autoDeploy}
            onChange={(on) => set('autoDeploy', on)}
          />
          {form.remote.trim() === '' && !props.ssh && (
            <p class="ui-hint" role="note">
              Pushing to a local repository needs SSH access, which is off for your account; clone from a remote instead or
              ask your administrator.
            </p>
          )}
          <div class="ui-actions">
            <button type="submit" class="primary" disabled={req.busy || form.name.trim() === ''}>
              Create
            </button>
          </div>
        </form>
      </ReviewPanel>
      {job !== null && (
        <div class="git-job" aria-label="Job log">
          <JobPanel id={job} onEnd={reloadLater} />
          <button type="button" onClick={() => setJob(null)}>
            Close
          </button>
        </div>
      )}
    </section>
  );
}

function RepoPanel(props: { row: GitRow; reload: () => void }) {
  const { row } = props;
  const repo = row.repo;
  const base = `${PATH}/__name__`;
  const [job, setJob] = useState<string | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [showHook, setShowHook] = useState(false);
  const reloadLater = useDelayedReload(props.reload, 500);
  const deploy = useChangeRequest(`${base}/deploy`, (reply) => {
    if (reply?.job?.id) setJob(reply.job.id);
    props.reload();
  });
  const save = useChangeRequest(`${base}/settings`, () => props.reload());
  const token = useChangeRequest(`${base}/settings`, () => props.reload());
  const remove = useChangeRequest(`${base}/delete`, () => props.reload());
  const active: ChangeRequest | null = firstActive([deploy, save, token, remove]);
  const label = deployLabel(row);
  const others = otherBranches(row);

  return (
    <section class="ui-panel git-repo" aria-labelledby={`git-repo-${repo.name}`}>
      <div class="git-head">
        <h2 id={`git-repo-${repo.name}`}>{repo.name}</h2>
        <span class="ui-badge">{repo.remote ? 'clone' : 'local'}</span>
        {repo.auto_deploy && <span class="ui-badge">auto deploy</span>}
        <span class="git-head-actions">
          <button type="button" class="primary" disabled={deploy.busy} onClick={() => deploy.startAt(repo.name, {})}>
            {label}
          </button>
          <button type="button" aria-expanded={settingsOpen} onClick={() => setSettingsOpen((o) => !o)}>
            Settings
          </button>
        </span>
      </div>
      {active && (
        <ReviewPanel
          req={active}
          applyLabel={
            active === deploy ? 'Start' : active === remove ? 'Delete repository' : 'Save'
          }
        />
      )}
      {row.error && (
        <p class="ui-note" role="alert">
          {row.error}
        </p>
      )}
      <dl class="ui-facts">
        {repo.remote ? (
          <div>
            <dt>Remote</dt>
            <dd>
              <code>{repo.remote}</code>
            </dd>
          </div>
        ) : (
          row.push_url && (
            <div>
              <dt>Push to</dt>
              <dd>
                <code>{row.push_url}</code> <CopyButton text={row.push_url} label={`Copy the push address of ${repo.name}`} />
              </dd>
            </div>
          )
        )}
        <div>
          <dt>Branch</dt>
          <dd>
            <code>{repo.branch}</code>
            {others.length > 0 && <span class="ui-muted"> (also: {others.join(', ')})</span>}
          </dd>
        </div>
        <div>
          <dt>Deploys to</dt>
          <dd>
            {repo.deploy_path ? <code>~/{repo.deploy_path}</code> : 'not deployed'}
            {deployedOnce(repo.last_deploy) && ` · last ${fmtDateTime(repo.last_deploy)}`}
          </dd>
        </div>
        {row.webhook_url && (
          <div>
            <dt>Webhook</dt>
            <dd>
              {showHook ? (
                <>
                  <code class="git-wrap">{row.webhook_url}</code>{' '}
                  <CopyButton text={row.webhook_url} label={`Copy the webhook URL of ${repo.name}`} />
                  <span class="ui-hint git-block">
                    Add it as a push webhook at your Git host: each call deploys branch {repo.branch}.
                  </span>
                </>
              ) : (
                <button type="button" onClick={() => setShowHook(true)}>
                  show URL
                </button>
              )}
            </dd>
          </div>
        )}
      </dl>
      {repo.deploy_key && row.public_key && (
        <div class="git-key">
          <p>Deploy key.</p>
          <code class="git-wrap">{row.public_key}</code> <CopyButton text={row.public_key} label={`Copy the deploy key of ${repo.name}`} />
          {!row.exists && (
            <p class="ui-hint">
              Add this key to the remote repository (as a read-only deploy key), then press "Fetch".
            </p>
          )}
        </div>
      )}
      {settingsOpen && (
        <RepoSettings row={row} save={save} token={token} remove={remove} />
      )}
      {job !== null && (
        <div class="git-job" aria-label="Job log">
          <JobPanel id={job} onEnd={reloadLater} />
          <button type="button" onClick={() => setJob(null)}>
            Close
          </button>
        </div>
      )}
      {row.exists &&
        (row.log.length === 0 ? (
          <p class="ui-muted">No commits on {repo.branch} yet.</p>
        ) : (
          <Table aria-label={`Commits of ${repo.name}`}>
            <thead>
              <tr>
                <th scope="col">Commit</th>
                <th scope="col">Message</th>
                <th scope="col">Author</th>
                <th scope="col">Date</th>
              </tr>
            </thead>
            <tbody>
              {row.log.map((c) => (
                <tr key={c.hash}>
                  <td>
                    <code>{c.hash}</code>
                  </td>
                  <td>{c.subject}</td>
                  <td>{c.author}</td>
                  <td>{fmtDateTime(c.date)}</td>
                </tr>
              ))}
            </tbody>
          </Table>
        ))}
    </section>
  );
}

function RepoSettings(props: {
  row: GitRow;
  save: ChangeRequest;
  token: ChangeRequest;
  remove: ChangeRequest;
}) {
  const repo = props.row.repo;
  const [branch, setBranch] = useState(repo.branch);
  const [folder, setFolder] = useState(repo.deploy_path ?? '');
  const [auto, setAuto] = useState(repo.auto_deploy);
  const [removeFiles, setRemoveFiles] = useState(false);
  const id = (what: string) => `git-${repo.name}-${what}`;
  const busy = props.save.busy || props.token.busy || props.remove.busy;

  return (
    <form
      class="ui-form git-settings"
      aria-label={`Settings of ${repo.name}`}
      onSubmit={(e) => {
        e.preventDefault();
        props.save.startAt(repo.name, { branch: branch.trim(), deploy_path: folder.trim(), auto_deploy: auto });
      }}
    >
      <Field id={id('branch')} label="Branch">
        <input id={id('branch')} type="text" spellcheck={false} value={branch} onInput={(e) => setBranch(e.currentTarget.value)} />
      </Field>
      <Field id={id('folder')} label="Deploy folder ~/">
        <input id={id('folder')} type="text" spellcheck={false} value={folder} onInput={(e) => setFolder(e.currentTarget.value)} />
      </Field>
      <Check
        id={id('auto')}
        label="deploy automatically"
        checked={auto}
        onChange={(on) => setAuto(on)}
      />
      <div class="ui-actions">
        <button type="submit" class="primary" disabled={busy}>
          Save
        </button>
        {props.row.webhook_url && (
          <button type="button" disabled={busy} onClick={() => props.token.startAt(repo.name, { new_token: true })}>
            New webhook URL
          </button>
        )}
      </div>
      <div class="ui-actions">
        <Check
          id={id('files')}
          label="also delete the repository files"
          checked={removeFiles}
          onChange={(on) => setRemoveFiles(on)}
        />
        <button type="button" class="danger" disabled={busy} onClick={() => props.remove.startAt(repo.name, { remove_files: removeFiles })}>
          Delete
        </button>
      </div>
    </form>
  );
}
