// System packages: the operating-system updates on offer, and updates of all
// or one of them through review and apply as a background job whose log the
// screen follows.
import { useEffect, useRef, useState } from 'preact/hooks';
import { JobPanel } from '../../jobs/JobPanel';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { packagesSubtitle } from './sysLogic';
import { Table } from '../../ui/table';
import './systools.css';

interface SysPackage {
  name: string;
  version: string;
  repo: string;
  installed?: string;
}

const RELOAD_AFTER_JOB_MS = 1000;

export function SystemPackagesScreen(_props: { params?: Record<string, string> }) {
  const listing = useLoader<{ packages: SysPackage[]; manager: string }>('/api/admin/system-packages');
  const [job, setJob] = useState<string | null>(null);
  const update = useChangeRequest('/api/admin/system-packages/update', (reply) => {
    if (reply?.job?.id) setJob(reply.job.id);
  });
  const reload = useRef(listing.reload);
  reload.current = listing.reload;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const jobEnded = () => {
    timer.current = setTimeout(() => {
      timer.current = null;
      reload.current();
    }, RELOAD_AFTER_JOB_MS);
  };

  const l = listing.data;
  const packages = l?.packages ?? [];
  return (
    <>
      <PageHeader
        title="System packages"
        subtitle={l ? packagesSubtitle(packages.length, l.manager) : undefined}
        actions={
          <button type="button" onClick={() => listing.reload()} disabled={listing.loading}>
            Check again
          </button>
        }
      />
      <ReadOnlyBanner />
      {job && <JobPanel id={job} onEnd={jobEnded} />}
      {listing.loading && !l ? (
        <Loading />
      ) : listing.error ? (
        <LoadError error={listing.error} />
      ) : l ? (
        <ReviewPanel req={update} applyLabel="Start update">
          <div class="ui-actions">
            <button type="button" disabled={packages.length === 0 || update.busy} onClick={() => void update.start({})}>
              Update all
            </button>
          </div>
          {packages.length === 0 ? (
            <EmptyState>Everything is up to date.</EmptyState>
          ) : (
            <Table aria-label="Updates">
              <thead>
                <tr>
                  <th scope="col">Package</th>
                  <th scope="col">Installed</th>
                  <th scope="col">Available</th>
                  <th scope="col">Repository</th>
                  <th scope="col">
                    <span class="visually-hidden">Update</span>
                  </th>
                </tr>
              </thead>
              <tbody>
                {packages.map((p) => (
                  <tr key={p.name}>
                    <td>{p.name}</td>
                    <td>{p.installed || '—'}</td>
                    <td>{p.version}</td>
                    <td>{p.repo}</td>
                    <td>
                      <button
                        type="button"
                        aria-label={'Update ' + p.name}
                        disabled={update.busy}
                        onClick={() => void update.start({ packages: [p.name] })}
                      >
                        Update
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </Table>
          )}
        </ReviewPanel>
      ) : null}
    </>
  );
}
