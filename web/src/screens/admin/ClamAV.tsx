// ClamAV: scans of the account's home run as background jobs; a report lists
// the infected files, which can be quarantined or deleted.
import { useEffect, useRef, useState } from 'preact/hooks';
import { JobPanel } from '../../jobs/JobPanel';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { homePath, openFindings, statusBadge, type ScanRecord } from './clamavLogic';
import { Field } from '../../ui/field';
import { Table } from '../../ui/table';
import '../accounttools/accounttools.css';

interface Listing {
  allowed?: boolean;
  installed?: boolean;
  engine?: string;
  home?: string;
  scans?: ScanRecord[];
}

const PATH = '/api/user/clamav';

export function StatusBadge(props: { status: string }) {
  const b = statusBadge(props.status);
  return <span class={b.tone === 'plain' ? 'at-badge' : `at-badge at-${b.tone}`}>{b.label}</span>;
}

function Report(props: { id: string; home?: string; onChange: () => void }) {
  const report = useLoader<{ scan?: ScanRecord; quarantine?: string }>(`${PATH}/scans/${encodeURIComponent(props.id)}`);
  const [ticked, setTicked] = useState<string[]>([]);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  useEffect(() => setTicked([]), [props.id]);
  const action = useChangeRequest(`${PATH}/scans/${encodeURIComponent(props.id)}/action`, () => {
    setTicked([]);
    report.reload();
    props.onChange();
  });
  if (report.loading && !report.data) return <Loading />;
  if (report.error) return <LoadError error={report.error} />;
  const scan = report.data?.scan;
  if (!scan) return null;
  const open = openFindings(scan);
  const found = scan.found ?? [];
  const toggle = (path: string, on: boolean) =>
    setTicked((t) => (on ? [...t.filter((p) => p !== path), path] : t.filter((p) => p !== path)));
  const ended = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      report.reload();
      props.onChange();
    }, 400);
  };
  return (
    <section class="ui-panel" aria-labelledby="clam-report-h">
      <h2 id="clam-report-h">Report</h2>
      <p>
        <StatusBadge status={scan.status} /> {homePath(scan.path, props.home)} · {scan.started}
      </p>
      {scan.status === 'running' && scan.job_id && <JobPanel id={scan.job_id} onEnd={ended} />}
      {scan.status === 'clean' && <p role="status">No infected files found.</p>}
      {scan.status !== 'running' && scan.status !== 'clean' && scan.status !== 'infected' && (
        <p class="ui-note" role="status">
          The scanner did not finish cleanly — see the scan log (Logs: job {scan.job_id}).
        </p>
      )}
      {found.length > 0 && (
        <ReviewPanel req={action} applyLabel="Apply">
          <div class="ui-actions">
            <button type="button" onClick={() => setTicked(open)}>
              Select all open
            </button>
            <button
              type="button"
              disabled={ticked.length === 0}
              onClick={() => action.start({ action: 'quarantine', paths: ticked })}
            >
              Quarantine {ticked.length}
            </button>
            <button
              type="button"
              disabled={ticked.length === 0}
              onClick={() => action.start({ action: 'delete', paths: ticked })}
            >
              Delete {ticked.length}
            </button>
          </div>
          <p class="ui-hint">Quarantine moves files to {report.data?.quarantine} with no permissions.</p>
          <Table>
            <thead>
              <tr>
                <th scope="col">
                  <span class="visually-hidden">Select</span>
                </th>
                <th scope="col">File</th>
                <th scope="col">Signature</th>
                <th scope="col">State</th>
              </tr>
            </thead>
            <tbody>
              {found.map((f) => {
                const state = scan.handled?.[f.path];
                return (
                  <tr key={f.path}>
                    <td>
                      {!state && (
                        <input
                          type="checkbox"
                          aria-label={`Select ${f.path}`}
                          checked={ticked.includes(f.path)}
                          onChange={(e) => toggle(f.path, e.currentTarget.checked)}
                        />
                      )}
                    </td>
                    <td>
                      <code>{homePath(f.path, props.home)}</code>
                    </td>
                    <td>{f.signature}</td>
                    <td>{state ?? 'open'}</td>
                  </tr>
                );
              })}
            </tbody>
          </Table>
        </ReviewPanel>
      )}
    </section>
  );
}

export function ClamAVScreen(_props: { params?: Record<string, string> }) {
  const list = useLoader<Listing>(PATH);
  const [folder, setFolder] = useState('');
  const [selected, setSelected] = useState<string | null>(null);
  const scan = useChangeRequest(`${PATH}/scan`, (reply) => {
    if (reply?.scan?.id) setSelected(reply.scan.id);
    list.reload();
  });
  const data = list.data;
  if (list.loading && !data) return <Loading />;
  if (list.error) return <LoadError error={list.error} />;
  const scans = data?.scans ?? [];
  return (
    <>
      <PageHeader title="ClamAV" subtitle="Scan your files for malware; quarantine or delete what is found." />
      <ReadOnlyBanner />
      {data?.allowed === false ? (
        <p class="ui-note" role="status">
          ClamAV is not enabled for your account.
        </p>
      ) : data?.installed === false ? (
        <p class="ui-note" role="alert">
          ClamAV is not installed on this server.
        </p>
      ) : (
        <section class="ui-panel" aria-labelledby="clam-new-h">
          <h2 id="clam-new-h">New scan</h2>
          {/* A scan changes nothing: its dry run says whether it may start. */}
          <ReviewPanel req={scan} applyLabel="Start scan" writesFromPreview>
            <form
              class="ui-form"
              aria-label="New scan"
              onSubmit={(e) => {
                e.preventDefault();
                scan.start({ path: folder });
              }}
            >
              <Field id="clam-folder" label="Folder (empty for the whole home)">
                <span>~/</span>
                <input
                  id="clam-folder"
                  type="text"
                  spellcheck={false}
                  value={folder}
                  onInput={(e) => setFolder(e.currentTarget.value)}
                />
              </Field>
              <div class="ui-actions">
                <button type="submit" class="primary" disabled={scan.busy}>
                  Scan
                </button>
                {data?.engine && <span class="ui-hint">engine: {data.engine}</span>}
              </div>
            </form>
          </ReviewPanel>
        </section>
      )}
      <section class="ui-panel" aria-labelledby="clam-scans-h">
        <h2 id="clam-scans-h">Scans</h2>
        {scans.length === 0 ? (
          <EmptyState>No scans yet.</EmptyState>
        ) : (
          <Table class="at-rows">
            <thead>
              <tr>
                <th scope="col">Started</th>
                <th scope="col">Status</th>
                <th scope="col">Folder</th>
                <th scope="col">Found</th>
              </tr>
            </thead>
            <tbody>
              {scans.map((s) => (
                <tr key={s.id} class="at-click" onClick={() => setSelected(s.id)}>
                  <td>
                    <button type="button" class="at-open" aria-label={`Report of the scan started ${s.started}`}>
                      {s.started}
                    </button>
                  </td>
                  <td>
                    <StatusBadge status={s.status} />
                  </td>
                  <td>{homePath(s.path, data?.home)}</td>
                  <td>{(s.count ?? 0) > 0 ? `${s.count} found` : ''}</td>
                </tr>
              ))}
            </tbody>
          </Table>
        )}
      </section>
      {selected !== null && <Report id={selected} home={data?.home} onChange={() => list.reload()} />}
    </>
  );
}
