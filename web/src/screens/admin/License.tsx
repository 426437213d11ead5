// License and versions: the panel's own version beside what the host's
// DirectAdmin executable and files report. Read-only.
import { Fragment } from 'preact';
import { fmtDateTime } from '../../format';
import { useLoader } from '../../loader';
import { LoadError, Loading, PageHeader } from '../../ui/page';
import { licenseRows } from './sysLogic';
import './systools.css';

interface Report {
  license?: Record<string, string>;
  zorvik_version: string;
  zorvik_build_time: string;
  directadmin_missing?: boolean;
  directadmin_bin: string;
  directadmin_version?: string;
  directadmin_bin_mtime?: string;
  license_key_mtime?: string;
  update_channel: string;
  license_error?: string;
}

export function LicenseScreen(_props: { params?: Record<string, string> }) {
  const report = useLoader<Report>('/api/license');
  const r = report.data;
  const rows = licenseRows(r?.license);
  return (
    <>
      <PageHeader title="License and versions" />
      {report.loading && !r ? (
        <Loading />
      ) : report.error ? (
        <LoadError error={report.error} />
      ) : r ? (
        <>
          <section class="sys-panel" aria-label="ZorvikPanel">
            <h2>ZorvikPanel</h2>
            <dl>
              <dt>Version</dt>
              <dd>{r.zorvik_version}</dd>
              <dt>Built</dt>
              <dd>{fmtDateTime(r.zorvik_build_time)}</dd>
            </dl>
          </section>
          <section class="sys-panel" aria-label="DirectAdmin">
            <h2>DirectAdmin</h2>
            {r.directadmin_missing ? (
              <p>{`The directadmin binary was not found at ${r.directadmin_bin}.`}</p>
            ) : (
              <dl>
                <dt>Version</dt>
                <dd>{r.directadmin_version || '—'}</dd>
                <dt>Binary updated</dt>
                <dd>{fmtDateTime(r.directadmin_bin_mtime)}</dd>
                <dt>License file updated</dt>
                <dd>{fmtDateTime(r.license_key_mtime)}</dd>
                <dt>Update channel</dt>
                <dd>{r.update_channel || '—'}</dd>
              </dl>
            )}
            {r.license_error && (
              <p class="state-error" role="alert">
                {r.license_error}
              </p>
            )}
          </section>
          {rows.length > 0 && (
            <section class="sys-panel" aria-label="License details">
              <h2>License details (as reported by DirectAdmin)</h2>
              <dl>
                {rows.map(([k, v]) => (
                  <Fragment key={k}>
                    <dt>{k}</dt>
                    <dd>{v}</dd>
                  </Fragment>
                ))}
              </dl>
            </section>
          )}
        </>
      ) : null}
    </>
  );
}
