// CustomBuild: the versions report, the options editor with the script's own
// verdicts, build targets and logs. Every change runs DirectAdmin's build
// script; its jobs are followed in the job log panel.
import { useEffect, useRef, useState } from 'preact/hooks';
import { apiGet } from '../../api/client';
import { JobPanel } from '../../jobs/JobPanel';
import { useLoader } from '../../loader';
import { errorText, useChangeRequest, type ChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { Tabs } from '../../ui/tabs';
import { DBEnginePanel } from '../databases/DBEnginePanel';
import {
  CARDS,
  choiceLabel,
  choicesFor,
  filterSections,
  jobOutcome,
  subtitle,
  updateTarget,
  WITH_DEPS,
  ZERO_TIME,
  type CBState,
  type CBVersion,
} from './custombuildLogic';
import { Check, Field } from '../../ui/field';
import { Table } from '../../ui/table';
import './custombuild.css';

type Tab = 'versions' | 'options' | 'build' | 'logs';
const TABS: { id: Tab; label: string }[] = [
  { id: 'versions', label: 'Versions' },
  { id: 'options', label: 'Options' },
  { id: 'build', label: 'Build' },
  { id: 'logs', label: 'Logs' },
];

const CB = '/api/custombuild';

interface Shared {
  state: CBState;
  reload: () => void;
  openJob: (id: string) => void;
}

// Starts a build job through review; the applied reply's job opens its panel.
function useJobRequest(path: string, openJob: (id: string) => void): ChangeRequest {
  return useChangeRequest(path, (reply) => {
    if (reply?.job?.id) openJob(reply.job.id);
  });
}

function VersionsTab({ state, openJob }: Shared) {
  const noScript = !state.script_present;
  const [versions, setVersions] = useState<{ list: CBVersion[] | null; raw: string; at: string }>({
    list: state.versions,
    raw: state.versions_raw,
    at: state.versions_at,
  });
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState('');
  const run = useJobRequest(`${CB}/run`, openJob);
  const update = useJobRequest(`${CB}/update`, openJob);
  const check = async () => {
    setChecking(true);
    setError('');
    try {
      const r = await apiGet<{ versions: CBVersion[] | null; raw: string; at: string }>(`${CB}/versions?refresh=1`);
      setVersions({ list: r.versions, raw: r.raw, at: r.at });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setChecking(false);
    }
  };
  const checkedOnce = useRef(false);
  useEffect(() => {
    if (state.versions === null && !noScript && !checkedOnce.current) {
      checkedOnce.current = true;
      void check();
    }
  }, []);
  const list = versions.list ?? [];
  const outdated = list.filter((v) => !v.up_to_date);
  const active = run.preview || run.done || run.error ? run : update;
  return (
    <>
      <div class="ui-actions">
        <button type="button" disabled={checking || noScript} onClick={() => void check()}>
          {checking ? 'Checking…' : 'Check versions (./build versions)'}
        </button>
        <button type="button" disabled={noScript} onClick={() => update.start({})}>
          Fetch latest version list (./build update)
        </button>
        <button
          type="button"
          disabled={outdated.length === 0 || noScript}
          onClick={() => run.start({ target: 'all', deps: true })}
        >
          Update all outdated (./build all d)
        </button>
        {versions.at && versions.at !== ZERO_TIME && <span class="ui-hint">checked {versions.at}</span>}
      </div>
      {error && (
        <p class="review-error" role="alert">
          {error}
        </p>
      )}
      <ReviewPanel req={active} applyLabel={active === update ? 'Run ./build update' : 'Start build'} />
      {list.length === 0 ? (
        <EmptyState>No version information parsed yet. Run a check.</EmptyState>
      ) : (
        <Table>
          <thead>
            <tr>
              <th scope="col">Software</th>
              <th scope="col">Installed</th>
              <th scope="col">Latest</th>
              <th scope="col">Status</th>
              <th scope="col">
                <span class="visually-hidden">Update</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {list.map((v) => {
              const target = v.up_to_date ? null : updateTarget(v.software, state.targets);
              return (
                <tr key={v.software}>
                  <td>{v.software}</td>
                  <td>{v.installed}</td>
                  <td>{v.latest || '—'}</td>
                  <td>{v.up_to_date ? 'up to date' : `update available${v.note ? ' ' + v.note : ''}`}</td>
                  <td>
                    {target && (
                      <button
                        type="button"
                        disabled={noScript}
                        onClick={() => run.start({ target, deps: WITH_DEPS.has(target) })}
                      >
                        Update ({target})
                      </button>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </Table>
      )}
      {versions.raw && (
        <details>
          <summary>Raw output of ./build versions</summary>
          <pre class="cb-raw">{versions.raw}</pre>
        </details>
      )}
    </>
  );
}

interface ProbeReply {
  option: string;
  current: string;
  results: { value: string; ok: boolean; output: string }[];
}
interface SetReply {
  results: { option: string; value: string; ok: boolean; output: string; error?: string }[];
}

function OptionsTab({ state, reload, openJob }: Shared) {
  const noScript = !state.script_present;
  const [filter, setFilter] = useState('');
  const [edits, setEdits] = useState<Record<string, string>>({});
  const [answers, setAnswers] = useState<ProbeReply | null>(null);
  const [notes, setNotes] = useState<SetReply['results']>([]);
  const change = useChangeRequest(`${CB}/options`, (reply: SetReply) => {
    setNotes(reply?.results ?? []);
    setEdits({});
    reload();
  });
  const probe = useChangeRequest(`${CB}/options/probe`, (reply: ProbeReply) => {
    setAnswers(reply);
    reload();
  });
  const sections = filterSections(state.sections, filter);
  const count = Object.keys(edits).length;
  const active = probe.preview || probe.done || probe.error ? probe : change;
  const set = (key: string, value: string, current: string) =>
    setEdits((e) => {
      const next = { ...e };
      if (value === current) delete next[key];
      else next[key] = value;
      return next;
    });

  return (
    <>
      <p class="ui-hint">
        An option only records a choice in options.conf; the matching build installs it.
      </p>
      <Field id="cb-filter" label="Filter options">
        <input id="cb-filter" type="search" value={filter} onInput={(e) => setFilter(e.currentTarget.value)} />
      </Field>
      <ReviewPanel
        req={active}
        applyLabel={
          active === probe
            ? probe.busy
              ? 'Asking CustomBuild…'
              : 'Ask CustomBuild (options.conf is restored afterwards)'
            : `Apply ${count} option change(s) with ./build set`
        }
      />
      {notes.length > 0 && (
        <ul class="cb-notes" aria-label="Option changes">
          {notes.map((n) => (
            <li key={n.option}>
              <code>
                {n.option}={n.value}
              </code>
              : {n.output || (n.ok ? 'set' : 'refused')}
              {!n.ok && ' — nothing was changed for this option; its value is now marked refused.'}
            </li>
          ))}
        </ul>
      )}
      <div class="ui-actions">
        <button type="button" disabled={count === 0} onClick={() => setEdits({})}>
          Discard
        </button>
        <button
          type="button"
          class="primary"
          disabled={count === 0 || noScript}
          onClick={() => change.start({ set: edits })}
        >
          Review {count} change(s)
        </button>
      </div>
      {sections.map((s) => (
        <section class="ui-panel" key={s.name} aria-label={s.name}>
          <h3>{s.name}</h3>
          <Table class="cb-options">
            <tbody>
              {s.options.map((o) => {
                const value = edits[o.key] ?? o.value;
                const edited = o.key in edits;
                const verdicts = state.verdicts?.[o.key] ?? {};
                const choices = choicesFor(o.key, o.value, state.choices ?? {});
                const refusedNow = verdicts[o.value] && !verdicts[o.value].ok ? verdicts[o.value] : null;
                const probeable = state.probeable.includes(o.key);
                return (
                  <tr key={o.key} class={edited ? 'cb-edited' : undefined}>
                    <th scope="row">
                      <label for={`cb-opt-${o.key}`}>{o.key}</label>
                    </th>
                    <td>
                      {choices ? (
                        <select
                          id={`cb-opt-${o.key}`}
                          value={value}
                          onChange={(e) => set(o.key, e.currentTarget.value, o.value)}
                        >
                          {choices.map((c) => (
                            <option
                              key={c}
                              value={c}
                              disabled={verdicts[c] && !verdicts[c].ok && c !== o.value}
                            >
                              {choiceLabel(c, verdicts[c])}
                            </option>
                          ))}
                        </select>
                      ) : o.value === 'yes' || o.value === 'no' ? (
                        <select
                          id={`cb-opt-${o.key}`}
                          value={value}
                          onChange={(e) => set(o.key, e.currentTarget.value, o.value)}
                        >
                          <option value="yes">yes</option>
                          <option value="no">no</option>
                        </select>
                      ) : (
                        <input
                          id={`cb-opt-${o.key}`}
                          value={value}
                          onInput={(e) => set(o.key, e.currentTarget.value, o.value)}
                        />
                      )}
                      {edited && <span class="ui-hint"> was {o.value}</span>}
                      {refusedNow && (
                        <span class="ui-hint">
                          {' '}
                          · {o.value} refused: {refusedNow.message}
                        </span>
                      )}
                      {o.key === 'mysql_inst' && (
                        <p class="ui-hint">Selects which of the mysql and mariadb keys is installed.</p>
                      )}
                      {probeable && (
                        <p class="ui-hint">
                          {Object.keys(verdicts).length > 0
                            ? "The marks are this server's answers from CustomBuild."
                            : state.choices_source?.versions_txt
                              ? 'The list comes from versions.txt; not checked with CustomBuild yet.'
                              : 'The list is a general hint; not checked with CustomBuild yet.'}{' '}
                          <button
                            type="button"
                            aria-label={`Check ${o.key} with CustomBuild`}
                            disabled={probe.busy || noScript}
                            onClick={() =>
                              probe.start({ option: o.key, values: (choices ?? []).filter((c) => c !== 'no') })
                            }
                          >
                            Check with CustomBuild
                          </button>
                        </p>
                      )}
                      {answers?.option === o.key && (
                        <div class="cb-answers" aria-label={`CustomBuild's answers for ${o.key}`}>
                          <h4>CustomBuild's answers for {o.key}</h4>
                          <p>
                            The current value {answers.current} was kept and options.conf restored byte for byte.
                          </p>
                          <ul>
                            {answers.results.map((a, i) => (
                              <li key={i}>
                                {a.value}: {a.ok ? 'accepted' : 'refused'} <code>{a.output}</code>
                              </li>
                            ))}
                          </ul>
                        </div>
                      )}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </Table>
          {filter === '' && s.name.toLowerCase().includes('mysql') && (
            <DBEnginePanel custombuild={{ state, reload, openJob }} />
          )}
        </section>
      ))}
    </>
  );
}

function BuildTab({ state, openJob }: Shared) {
  const noScript = !state.script_present;
  const run = useJobRequest(`${CB}/run`, openJob);
  const others = state.targets.filter((t) => t !== 'set' && t !== 'options' && t !== 'versions');
  const [target, setTarget] = useState(others[0] ?? '');
  const [arg, setArg] = useState('');
  const [deps, setDeps] = useState(false);
  return (
    <>
      <ReviewPanel req={run} applyLabel="Start build" />
      {state.running_job && (
        <p class="ui-note" role="status">
          A CustomBuild job is running ({state.running_job.title}); new builds start when it finishes.
        </p>
      )}
      <div class="cb-cards">
        {CARDS.filter((c) => state.targets.includes(c.target)).map((c) => (
          <div class="cb-card" key={c.target}>
            <h3>{c.title}</h3>
            <code>{c.help}</code>
            <button
              type="button"
              disabled={noScript}
              onClick={() => run.start({ target: c.target, deps: c.deps, arg: '' })}
            >
              Run
            </button>
          </div>
        ))}
      </div>
      <form
        class="ui-form"
        aria-label="Any target"
        onSubmit={(e) => {
          e.preventDefault();
          if (!noScript) run.start({ target, deps, arg });
        }}
      >
        <h3>Any target</h3>
        <Field id="cb-target" label="Target">
          <select id="cb-target" value={target} onChange={(e) => setTarget(e.currentTarget.value)}>
            {others.map((t) => (
              <option key={t} value={t}>
                {t}
              </option>
            ))}
          </select>
        </Field>
        <Field id="cb-arg" label="Argument (optional)">
          <input id="cb-arg" value={arg} onInput={(e) => setArg(e.currentTarget.value)} />
        </Field>
        <Check
          id="cb-deps"
          label="with dependencies (d)"
          checked={deps}
          onChange={(on) => setDeps(on)}
        />
        <div class="ui-actions">
          <button type="submit" disabled={noScript}>
            Start
          </button>
        </div>
        <p class="ui-hint">Targets come from the installed build script ({state.targets.length} known).</p>
      </form>
    </>
  );
}

interface JobRow {
  id: string;
  title: string;
  running: boolean;
  exit_code: number;
  started: string;
}

function LogsTab({ openJob }: Shared) {
  const logs = useLoader<{ logs: { name: string; size: number; mtime: number }[] }>(`${CB}/logs`);
  const jobs = useLoader<{ jobs: JobRow[] }>('/api/jobs');
  const [name, setName] = useState<string | null>(null);
  const tail = useLoader<{ result: { lines: string[] } }>(
    name ? `${CB}/logs/${encodeURIComponent(name)}?lines=1000` : null,
  );
  const files = logs.data?.logs ?? [];
  const rows = jobs.data?.jobs ?? [];
  return (
    <>
      {logs.error && <LoadError error={logs.error} />}
      {files.length === 0 ? (
        <EmptyState>No log files in the CustomBuild directory.</EmptyState>
      ) : (
        <ul class="cb-logs">
          {files.map((f) => (
            <li key={f.name}>
              <button type="button" class="at-open" onClick={() => setName(f.name)}>
                {f.name}
              </button>{' '}
              <span class="ui-hint">
                {f.size} bytes · {new Date(f.mtime * 1000).toISOString()}
              </span>
            </li>
          ))}
        </ul>
      )}
      {name && tail.data && (
        <section aria-label={`Log ${name}`}>
          <h3>{name}</h3>
          <pre class="cb-raw">{tail.data.result.lines.join('\n')}</pre>
        </section>
      )}
      <h3>Jobs run from ZorvikPanel</h3>
      {rows.length === 0 ? (
        <EmptyState>No jobs since the service started.</EmptyState>
      ) : (
        <ul class="cb-jobs">
          {rows.map((j) => (
            <li key={j.id}>
              <button type="button" class="at-open" onClick={() => openJob(j.id)}>
                {j.title}
              </button>{' '}
              <span class="ui-hint">
                {j.started} · {jobOutcome(j)}
              </span>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

export function CustomBuildScreen(_props: { params?: Record<string, string> }) {
  const state = useLoader<CBState>(CB);
  const [tab, setTab] = useState<Tab>('versions');
  const [job, setJob] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const running = state.data?.running_job?.id;
  useEffect(() => {
    if (running && job === null) setJob(running);
  }, [running]);
  if (state.loading && !state.data) return <Loading />;
  if (state.error || !state.data) return <LoadError error={state.error} />;
  const s = state.data;
  const shared: Shared = { state: s, reload: () => state.reload(), openJob: (id) => setJob(id) };
  const ended = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => state.reload(), 1000);
  };
  return (
    <>
      <PageHeader
        title="CustomBuild"
        subtitle={subtitle(s)}
        actions={
          <button type="button" onClick={() => state.reload()}>
            Refresh
          </button>
        }
      />
      <ReadOnlyBanner />
      {!s.script_present && (
        <p class="ui-note" role="alert">
          {`The build script was not found in ${s.dir}. CustomBuild is not installed or the directory is different; ` +
            'set custombuild_dir in the ZorvikPanel settings.'}
        </p>
      )}
      {job !== null && (
        <section class="ui-panel" aria-label="Job log">
          <JobPanel key={job} id={job} onEnd={ended} />
        </section>
      )}
      <Tabs prefix="cb" tabs={TABS} active={tab} onSelect={setTab}>
        {tab === 'versions' && <VersionsTab {...shared} />}
        {tab === 'options' && <OptionsTab {...shared} />}
        {tab === 'build' && <BuildTab {...shared} />}
        {tab === 'logs' && <LogsTab {...shared} />}
      </Tabs>
      <p class="ui-hint">{s.license_note}</p>
    </>
  );
}
