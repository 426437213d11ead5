// System information, for administrators and (with the sysinfo feature)
// users: load, memory, uptime, processes, hardware, the operating system,
// the monitored services, and for administrators the filesystems.
import { useEffect, useState } from 'preact/hooks';
import { apiGet } from '../../api/client';
import { fmtDateTime, fmtSizeBytes } from '../../format';
import { loadErrorText } from '../../loader';
import { RunningIndicator } from '../../ui/badges';
import { EmptyState, LoadError, Loading, PageHeader } from '../../ui/page';
import { fsLevel, inodeText, uptimeText, type Load } from './sysLogic';
import { Table } from '../../ui/table';
import './systools.css';

interface Info {
  os?: { pretty_name?: string; family?: string; kernel?: string; arch?: string; hostname?: string };
}
interface Memory {
  total: number;
  available: number;
  swap_total: number;
  swap_free: number;
  buffers: number;
  cached: number;
}
interface Filesystem {
  mount: string;
  device: string;
  type: string;
  total: number;
  used: number;
  available: number;
  percent: number;
  inode_used: number;
  inode_total: number;
}
interface Facts {
  info: Info;
  load: Load;
  memory: Memory;
  uptime: { seconds: number; since: string };
  cpu: { model?: string; cores?: number };
  services: { services: { name: string; running: boolean; active: string }[] };
}

const ITEMS = ['/api/info', '/api/system-info/load', '/api/system-info/memory', '/api/system-info/uptime',
  '/api/system-info/cpu', '/api/system-info/services'];

function Figure(props: { label: string; value: string; note?: string }) {
  return (
    <div class="sys-figure">
      <div class="sys-figure-value">{props.value}</div>
      <div>{props.label}</div>
      {props.note && <div class="page-subtitle">{props.note}</div>}
    </div>
  );
}

function FsMeter({ percent }: { percent: number }) {
  const level = fsLevel(percent);
  return (
    <div class={'meter' + (level ? ' ' + level : '')}>
      <div class="meter-text">{`${Math.round(percent)} %`}</div>
      <div class="meter-bar" role="meter" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(percent)}
        aria-label={`${Math.round(percent)} %`}>
        <div class="meter-fill" style={{ width: `${Math.min(100, percent)}%` }} />
      </div>
    </div>
  );
}

function SystemInfo({ admin }: { admin: boolean }) {
  const [facts, setFacts] = useState<Facts | null>(null);
  const [error, setError] = useState('');
  const [fs, setFs] = useState<{ list?: Filesystem[]; error?: string } | null>(null);

  useEffect(() => {
    let current = true;
    void Promise.allSettled(ITEMS.map((p) => apiGet(p))).then((results) => {
      if (!current) return;
      const failed = results.find((r) => r.status === 'rejected') as PromiseRejectedResult | undefined;
      if (failed) {
        setError(loadErrorText(failed.reason));
        return;
      }
      const v = results.map((r) => (r as PromiseFulfilledResult<any>).value);
      setFacts({ info: v[0], load: v[1], memory: v[2], uptime: v[3], cpu: v[4], services: v[5] });
    });
    if (admin) {
      apiGet<{ filesystems: Filesystem[] }>('/api/system-info/fs').then(
        (r) => current && setFs({ list: r.filesystems ?? [] }),
        (e) => current && setFs({ error: loadErrorText(e) }),
      );
    }
    return () => {
      current = false;
    };
  }, [admin]);

  if (error) {
    return (
      <>
        <PageHeader title="System information" />
        <LoadError error={error} />
      </>
    );
  }
  if (!facts) {
    return (
      <>
        <PageHeader title="System information" />
        <Loading />
      </>
    );
  }
  const { info, load, memory, uptime, cpu, services } = facts;
  // The server sends the operating system to administrators only.
  const os = info.os;
  return (
    <>
      <PageHeader title="System information" />
      <div class="sys-figures">
        <Figure
          label={`/ ${load.cpus} cpu`}
          value={load.load1.toFixed(2)}
          note={`Load (1 min) · ${load.load5.toFixed(2)} · ${load.load15.toFixed(2)}`}
        />
        <Figure
          label="Memory used"
          value={fmtSizeBytes(memory.total - memory.available)}
          note={'of ' + fmtSizeBytes(memory.total)}
        />
        <Figure label="Uptime" value={uptimeText(uptime.seconds)} note={'since ' + fmtDateTime(uptime.since)} />
        <Figure label="Processes running" value={String(load.running ?? 0)} note={`of ${load.total ?? 0}`} />
      </div>
      <section class="sys-panel" aria-label="Hardware">
        <h2>Hardware</h2>
        <dl>
          <dt>Processor</dt>
          <dd>{cpu.model || '—'}</dd>
          <dt>Cores</dt>
          <dd>{cpu.cores ?? '—'}</dd>
          <dt>Swap</dt>
          <dd>{`${fmtSizeBytes(memory.swap_total - memory.swap_free)} used of ${fmtSizeBytes(memory.swap_total)}`}</dd>
          <dt>Buffers / cache</dt>
          <dd>{`${fmtSizeBytes(memory.buffers)} / ${fmtSizeBytes(memory.cached)}`}</dd>
        </dl>
      </section>
      {os && (
        <section class="sys-panel" aria-label="Operating system">
          <h2>Operating system</h2>
          <dl>
            <dt>Distribution</dt>
            <dd>{os.pretty_name || '—'}</dd>
            <dt>Family</dt>
            <dd>{os.family || '—'}</dd>
            <dt>Kernel</dt>
            <dd>{os.kernel || '—'}</dd>
            <dt>Architecture</dt>
            <dd>{os.arch || '—'}</dd>
            <dt>Hostname</dt>
            <dd>{os.hostname || '—'}</dd>
          </dl>
        </section>
      )}
      <section class="sys-panel" aria-label="Services">
        <h2>Services</h2>
        <ul class="sys-services">
          {(services.services ?? []).map((s) => (
            <li key={s.name}>
              {s.name} <RunningIndicator on={s.running} label={s.active} />
            </li>
          ))}
        </ul>
      </section>
      {admin && (
        <section class="sys-panel" aria-label="Filesystems">
          <h2>Filesystems</h2>
          {fs === null ? (
            <Loading />
          ) : fs.error ? (
            <LoadError error={fs.error} />
          ) : (fs.list ?? []).length === 0 ? (
            <EmptyState>No filesystems reported.</EmptyState>
          ) : (
            <Table aria-label="Filesystems">
              <thead>
                <tr>
                  <th scope="col">Mount</th>
                  <th scope="col">Device</th>
                  <th scope="col">Type</th>
                  <th scope="col">Size</th>
                  <th scope="col">Used</th>
                  <th scope="col">Available</th>
                  <th scope="col">Use</th>
                  <th scope="col">Inodes used</th>
                </tr>
              </thead>
              <tbody>
                {fs.list!.map((f) => (
                  <tr key={f.mount}>
                    <td>{f.mount}</td>
                    <td class="ui-value">{f.device}</td>
                    <td>{f.type}</td>
                    <td>{fmtSizeBytes(f.total)}</td>
                    <td>{fmtSizeBytes(f.used)}</td>
                    <td>{fmtSizeBytes(f.available)}</td>
                    <td>
                      <FsMeter percent={f.percent} />
                    </td>
                    <td>{inodeText(f.inode_used, f.inode_total)}</td>
                  </tr>
                ))}
              </tbody>
            </Table>
          )}
        </section>
      )}
    </>
  );
}

export function AdminSystemInfoScreen(_props: { params?: Record<string, string> }) {
  return <SystemInfo admin />;
}

export function UserSystemInfoScreen(_props: { params?: Record<string, string> }) {
  return <SystemInfo admin={false} />;
}
