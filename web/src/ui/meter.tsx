// Usage against limits: one meter, and the table of an account's limits.
import { fmtLimit, fmtNumber, fmtSizeMB } from '../format';
import { Table } from './table';
import './ui.css';

// The percentage of `limit` that `used` is, capped at 100; null when there is
// no finite limit above zero.
export function usagePercent(used: unknown, limit: unknown): number | null {
  const l = typeof limit === 'string' && limit !== 'unlimited' ? Number(limit) : limit;
  if (typeof l !== 'number' || !Number.isFinite(l) || l <= 0) return null;
  const u = typeof used === 'number' && Number.isFinite(used) ? used : Number(used);
  if (!Number.isFinite(u)) return null;
  return Math.min(100, (u / l) * 100);
}

export function UsageMeter(props: { used: unknown; limit: unknown; unit?: string }) {
  const pct = usagePercent(props.used, props.limit);
  const mb = props.unit === 'MB';
  const used = mb ? fmtSizeMB(props.used) : fmtNumber(props.used);
  const limit =
    props.limit === 'unlimited' || props.limit === undefined || props.limit === null
      ? 'unlimited'
      : 'of ' + (mb ? fmtSizeMB(props.limit) : fmtLimit(props.limit));
  const level = pct === null ? '' : pct >= 100 ? ' over' : pct >= 80 ? ' warn' : '';
  return (
    <div class={'meter' + level}>
      <div class="meter-text">
        <span class="meter-used">{used}</span> <span class="meter-limit">{limit}</span>
      </div>
      {pct !== null && (
        <div
          class="meter-bar"
          role="meter"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(pct)}
          aria-label={`${Math.round(pct)} %`}
        >
          <div class="meter-fill" style={{ width: `${pct}%` }} />
        </div>
      )}
    </div>
  );
}

export const LIMIT_ROWS: { key: string; label: string; unit?: string }[] = [
  { key: 'bandwidth', label: 'Bandwidth', unit: 'MB' },
  { key: 'quota', label: 'Disk space', unit: 'MB' },
  { key: 'inode', label: 'Inodes' },
  { key: 'vdomains', label: 'Domains' },
  { key: 'nsubdomains', label: 'Subdomains' },
  { key: 'nemails', label: 'Email accounts' },
  { key: 'nemailf', label: 'Email forwarders' },
  { key: 'nemailml', label: 'Mailing lists' },
  { key: 'nemailr', label: 'Autoresponders' },
  { key: 'mysql', label: 'Databases' },
  { key: 'domainptr', label: 'Domain pointers' },
  { key: 'ftp', label: 'FTP accounts' },
  { key: 'nusers', label: 'Users' },
];

export function LimitsTable(props: {
  limits: Record<string, unknown> | null | undefined;
  usage?: Record<string, { used: unknown; limit?: unknown }> | null;
}) {
  const limits = props.limits ?? {};
  const rows = LIMIT_ROWS.filter((r) => r.key in limits);
  const usage = props.usage;
  return (
    <Table class="limits-table">
      <thead>
        <tr>
          <th scope="col">Resource</th>
          {usage && <th scope="col">Used</th>}
          <th scope="col">Limit</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((r) => {
          const limit = limits[r.key];
          const text =
            r.unit === 'MB' && typeof limit === 'number' ? fmtSizeMB(limit) : fmtLimit(limit);
          return (
            <tr key={r.key}>
              <th scope="row">{r.label}</th>
              {usage && (
                <td>
                  <UsageMeter used={usage[r.key]?.used ?? 0} limit={limit} unit={r.unit} />
                </td>
              )}
              <td>{text}</td>
            </tr>
          );
        })}
      </tbody>
    </Table>
  );
}
