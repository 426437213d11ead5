// The database engine panel: the server running now, the move to a vendor's
// own packages (preview, typed confirmation, the job's live log) and the
// manual guide.
import { useEffect, useRef, useState } from 'preact/hooks';
import { apiPost } from '../../api/client';
import { JobPanel } from '../../jobs/JobPanel';
import { useLoader } from '../../loader';
import { errorText, useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { LoadError, Loading } from '../../ui/page';
import {
  confirmPhrase,
  defaultSeries,
  ENGINES,
  guideFor,
  nowText,
  SERIES,
  type Engine,
  type GuideStep,
} from './dbengineLogic';
import { Check, Field } from '../../ui/field';
import './dbengine.css';

interface EngineFacts {
  installed: string;
  service: { unit: string; active: string };
  custombuild_build: boolean;
  os_family: string;
  guide: Record<string, GuideStep[]>;
}

interface Preview {
  plan: { engine: string; version: string; warnings: string[]; dump_path: string; script: string };
  current_engine: string;
  current_version: string;
  changes: { target: string; why?: string }[];
  writes_enabled: boolean;
}

// Inside CustomBuild's options: the state it shows, so the panel can list
// the engine versions CustomBuild refused or has not checked, ask it, and
// offer CustomBuild's own way.
export interface CustomBuildContext {
  state: {
    choices?: Record<string, string[]>;
    verdicts?: Record<string, Record<string, { ok: boolean }>>;
    probeable?: string[];
    script_present?: boolean;
  };
  reload: () => void;
  openJob: (id: string) => void;
}

/** The MySQL and MariaDB versions CustomBuild refused, and those not checked yet. */
export function engineVerdicts(state: CustomBuildContext['state']): { key: string; refused: string[]; unchecked: string[] }[] {
  return ['mysql', 'mariadb'].map((key) => {
    const values = state.choices?.[key] ?? [];
    const verdicts = state.verdicts?.[key] ?? {};
    return {
      key,
      refused: values.filter((v) => verdicts[v] && !verdicts[v].ok),
      unchecked: values.filter((v) => !verdicts[v]),
    };
  });
}

function CustomBuildWay({ cb, onJobEnd }: { cb: CustomBuildContext; onJobEnd: () => void }) {
  const [asking, setAsking] = useState(false);
  const [error, setError] = useState('');
  const [job, setJob] = useState('');
  const build = useChangeRequest('/api/custombuild/run', (reply) => {
    if (reply?.job?.id) setJob(reply.job.id);
  });
  const lists = engineVerdicts(cb.state);
  // Both ways through CustomBuild run its build script.
  const noScript = cb.state.script_present === false;
  const checkNow = async () => {
    if (!window.confirm('Ask CustomBuild now which MySQL and MariaDB versions it accepts? options.conf is restored after each try.')) return;
    setAsking(true);
    setError('');
    try {
      for (const l of lists) {
        if (l.unchecked.length === 0 || !(cb.state.probeable ?? []).includes(l.key)) continue;
        await apiPost('/api/custombuild/options/probe', { option: l.key, values: cb.state.choices?.[l.key] ?? [] });
      }
      cb.reload();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setAsking(false);
    }
  };
  return (
    <>
      <ul class="dbe-verdicts">
        {lists.map((l) => (
          <li key={l.key}>
            {l.key}: refused on this server: {l.refused.length > 0 ? l.refused.join(', ') : 'none'}; not checked yet:{' '}
            {l.unchecked.length > 0 ? l.unchecked.join(', ') : 'none'}
          </li>
        ))}
      </ul>
      <button type="button" disabled={asking || noScript} onClick={() => void checkNow()}>
        {asking ? 'Asking CustomBuild…' : 'Check now'}
      </button>
      {error && (
        <p class="review-error" role="alert">
          {error}
        </p>
      )}
      <h3>1. With CustomBuild</h3>
      <p>
        Set <code>mysql_inst</code> and <code>mysql</code> or <code>mariadb</code> in the options above, apply, then
        rebuild.
      </p>
      <ReviewPanel req={build} applyLabel="Start ./build mysql">
        <button type="button" disabled={noScript} onClick={() => build.start({ target: 'mysql' })}>
          Rebuild / switch with CustomBuild (./build mysql)
        </button>
      </ReviewPanel>
      {job && <JobPanel id={job} onEnd={onJobEnd} />}
      <h3>2. The vendor's own packages</h3>
    </>
  );
}

export function DBEnginePanel({ custombuild }: { custombuild?: CustomBuildContext } = {}) {
  const facts = useLoader<EngineFacts>('/api/custombuild/db-engine');
  const [engine, setEngine] = useState<Engine>('mysql');
  const [version, setVersion] = useState(defaultSeries('mysql'));
  const [allowSwitch, setAllowSwitch] = useState(false);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [showScript, setShowScript] = useState(false);
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [job, setJob] = useState('');
  const reloadTimer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(reloadTimer.current), []);

  const closePlan = () => {
    setPreview(null);
    setTyped('');
    setShowScript(false);
  };
  const body = () => ({ engine, version, allow_engine_switch: allowSwitch });

  const runPreview = async () => {
    setBusy(true);
    setError('');
    try {
      setPreview(await apiPost<Preview>('/api/custombuild/db-engine/install?dry_run=1', body()));
      setTyped('');
      setShowScript(false);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const startJob = async () => {
    setBusy(true);
    setError('');
    try {
      const reply = await apiPost<{ job: { id: string } }>('/api/custombuild/db-engine/install', {
        ...body(),
        confirm: typed,
      });
      setJob(reply.job.id);
      closePlan();
      reloadTimer.current = setTimeout(() => facts.reload(), 3000);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  if (facts.loading && !facts.data) return <Loading />;
  if (!facts.data) return <LoadError error={facts.error} />;
  const f = facts.data;
  const phrase = preview ? confirmPhrase(preview.plan.engine, preview.plan.version) : '';
  const series = SERIES[engine];

  return (
    <section class="ui-panel dbe" aria-labelledby="dbe-h">
      <h2 id="dbe-h">Database engine</h2>
      <p>
        {`Running now: ${f.installed || 'no server found'} · service ${f.service?.unit ?? ''}: ${f.service?.active ?? ''}`}
      </p>
      {f.custombuild_build && <p>This server is CustomBuild's own build, installed under /usr/local/mysql.</p>}
      {custombuild && (
        <CustomBuildWay
          cb={custombuild}
          onJobEnd={() => {
            clearTimeout(reloadTimer.current);
            reloadTimer.current = setTimeout(() => facts.reload(), 1000);
          }}
        />
      )}

      <h3>The vendor's own packages ({f.os_family === 'debian' ? 'apt' : 'dnf'})</h3>
      {f.custombuild_build ? (
        <p class="ui-note" role="alert">
          Not offered: vendor packages installed beside CustomBuild's own build would compete with it for the same
          service, port and data.
        </p>
      ) : (
        <>
          <form
            class="ui-form"
            aria-label="Vendor packages"
            onSubmit={(e) => {
              e.preventDefault();
              void runPreview();
            }}
          >
            <Field id="dbe-engine" label="Engine">
              <select
                id="dbe-engine"
                value={engine}
                onChange={(e) => {
                  const next = e.currentTarget.value as Engine;
                  setEngine(next);
                  setVersion(defaultSeries(next));
                  closePlan();
                }}
              >
                {ENGINES.map((x) => (
                  <option key={x.value} value={x.value}>
                    {x.label}
                  </option>
                ))}
              </select>
            </Field>
            <Field id="dbe-version" label="Version">
              <select
                id="dbe-version"
                value={version}
                onChange={(e) => {
                  setVersion(e.currentTarget.value);
                  closePlan();
                }}
              >
                {series.map((s) => (
                  <option key={s.value} value={s.value}>
                    {`${s.value} — ${s.note}`}
                  </option>
                ))}
              </select>
            </Field>
            <Check
              id="dbe-switch"
              label="allow engine switch"
              checked={allowSwitch}
              onChange={(on) => setAllowSwitch(on)}
            />
            <div class="ui-actions">
              <button type="submit" disabled={busy}>
                Preview
              </button>
            </div>
          </form>
          {error && (
            <p class="review-error" role="alert">
              {error}
            </p>
          )}
          {preview && (
            <div class="dbe-plan" aria-label="Plan">
              <h4>
                {`Plan: ${preview.plan.engine} ${preview.plan.version} `}
                {nowText(preview.current_engine, preview.current_version)}
              </h4>
              <ul class="dbe-warnings">
                {preview.plan.warnings.map((w, i) => (
                  <li key={i}>{w}</li>
                ))}
              </ul>
              <ol>
                {preview.changes.map((c, i) => (
                  <li key={i}>
                    <code>{c.target}</code>
                    {c.why && ` — ${c.why}`}
                  </li>
                ))}
              </ol>
              <p>{`Backup of all databases: ${preview.plan.dump_path} (kept after the job).`}</p>
              <button type="button" onClick={() => setShowScript(!showScript)}>
                {`${showScript ? 'Hide' : 'Show'} the full script`}
              </button>
              {showScript && <pre class="dbe-script">{preview.plan.script}</pre>}
              {preview.writes_enabled ? (
                <div class="ui-form">
                  <Field id="dbe-confirm" label={`Type ${phrase} to confirm`}>
                    <input
                      id="dbe-confirm"
                      value={typed}
                      autocomplete="off"
                      onInput={(e) => setTyped(e.currentTarget.value)}
                    />
                  </Field>
                  <div class="ui-actions">
                    <button
                      type="button"
                      class="primary"
                      disabled={busy || typed !== phrase}
                      onClick={() => void startJob()}
                    >
                      Start job
                    </button>
                  </div>
                </div>
              ) : (
                <p class="ui-note" role="status">
                  Read-only mode: preview only.
                </p>
              )}
            </div>
          )}
          {job && <JobPanel id={job} />}
        </>
      )}

      <h3>Doing it by hand instead</h3>
      <ol class="dbe-guide">
        {guideFor(f.guide, f.os_family).map((s, i) => (
          <li key={i}>
            <strong>{s.title}</strong>
            <p>{s.body}</p>
          </li>
        ))}
      </ol>
    </section>
  );
}
