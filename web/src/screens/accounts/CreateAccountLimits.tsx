// The limits and features form of account creation: one text field per
// limit (empty for unlimited) and one check box per feature, for a user or
// for a reseller (who adds the user count and the reseller switches).
import { useId } from 'preact/hooks';
import '../domains/domains.css';

export type LimitsKind = 'user' | 'reseller';

export const LIMIT_ROWS: { key: string; label: string; unit?: string; reseller?: boolean }[] = [
  { key: 'nusers', label: 'Users', reseller: true },
  { key: 'quota', label: 'Disk space', unit: 'MB' },
  { key: 'bandwidth', label: 'Bandwidth per month', unit: 'MB' },
  { key: 'inode', label: 'Inodes (files)' },
  { key: 'vdomains', label: 'Domains' },
  { key: 'nsubdomains', label: 'Subdomains' },
  { key: 'nemails', label: 'Email accounts' },
  { key: 'nemailf', label: 'Email forwarders' },
  { key: 'nemailml', label: 'Mailing lists' },
  { key: 'nemailr', label: 'Autoresponders' },
  { key: 'mysql', label: 'MySQL databases' },
  { key: 'domainptr', label: 'Domain pointers' },
  { key: 'ftp', label: 'FTP accounts' },
];

export const FEATURE_ROWS: { key: string; label: string; reseller?: boolean }[] = [
  { key: 'php', label: 'PHP' },
  { key: 'ssl', label: 'SSL' },
  { key: 'cgi', label: 'CGI' },
  { key: 'ssh', label: 'Shell access' },
  { key: 'jail', label: 'Jailed shell' },
  { key: 'cron', label: 'Cron jobs' },
  { key: 'dnscontrol', label: 'DNS control' },
  { key: 'catchall', label: 'Catch-all email' },
  { key: 'spam', label: 'Spam filters' },
  { key: 'aftp', label: 'Anonymous FTP' },
  { key: 'sysinfo', label: 'System info' },
  { key: 'login_keys', label: 'Login keys' },
  { key: 'suspend_at_limit', label: 'Suspend at limit' },
  { key: 'git', label: 'Git' },
  { key: 'wordpress', label: 'WordPress manager' },
  { key: 'redis', label: 'Redis' },
  { key: 'clamav', label: 'ClamAV' },
  { key: 'auto_security_txt', label: 'security.txt' },
  { key: 'userssh', label: 'Users may have SSH', reseller: true },
  { key: 'dns', label: 'May create DNS zones', reseller: true },
  { key: 'serverip', label: 'May use the server IP', reseller: true },
  { key: 'oversell', label: 'Oversell', reseller: true },
];

// Features on in a new, empty form.
const FEATURES_ON = new Set(['php', 'ssl', 'cron', 'dnscontrol', 'spam', 'sysinfo']);

export interface LimitsForm {
  limits: Record<string, string>;
  features: Record<string, boolean>;
}

export function limitRows(kind: LimitsKind) {
  return LIMIT_ROWS.filter((r) => kind === 'reseller' || !r.reseller);
}
export function featureRows(kind: LimitsKind) {
  return FEATURE_ROWS.filter((r) => kind === 'reseller' || !r.reseller);
}

/** A new form: every limit empty (unlimited), the default features on. */
export function emptyLimitsForm(kind: LimitsKind): LimitsForm {
  const limits: Record<string, string> = {};
  const features: Record<string, boolean> = {};
  for (const r of limitRows(kind)) limits[r.key] = '';
  for (const r of featureRows(kind)) features[r.key] = FEATURES_ON.has(r.key);
  return { limits, features };
}

/** What the form sends: limits trimmed (empty is "unlimited"), features "ON"/"OFF". */
export function limitsPayload(form: LimitsForm): {
  limits: Record<string, string>;
  features: Record<string, string>;
} {
  const limits: Record<string, string> = {};
  const features: Record<string, string> = {};
  for (const [k, v] of Object.entries(form.limits)) limits[k] = v.trim() === '' ? 'unlimited' : v.trim();
  for (const [k, v] of Object.entries(form.features)) features[k] = v ? 'ON' : 'OFF';
  return { limits, features };
}

/** The hint of a limit field: " · max <ceiling>" for a finite ceiling. */
export function ceilingHint(ceiling: unknown): string {
  if (ceiling === undefined || ceiling === null || ceiling === '' || ceiling === 'unlimited') return '';
  return ' · max ' + String(ceiling);
}

export function LimitsFields(props: {
  kind: LimitsKind;
  form: LimitsForm;
  onChange: (form: LimitsForm) => void;
  // The signed-in reseller's own ceilings (none for administrators).
  ceilings?: Record<string, unknown>;
}) {
  const id = useId();
  const { form, onChange } = props;
  return (
    <fieldset class="dom-fieldset">
      <legend>Limits and features</legend>
      <p class="dom-hint">Leave a field empty for unlimited.</p>
      <div class="dom-grid">
        {limitRows(props.kind).map((r) => {
          const hint = ceilingHint(props.ceilings?.[r.key]);
          return (
            <div class="dom-field" key={r.key}>
              <label for={`${id}-${r.key}`}>
                {r.label}
                {r.unit ? ` (${r.unit})` : ''}
                {hint}
              </label>
              <input
                id={`${id}-${r.key}`}
                type="text"
                inputMode="decimal"
                placeholder="unlimited"
                value={form.limits[r.key] ?? ''}
                onInput={(e) =>
                  onChange({ ...form, limits: { ...form.limits, [r.key]: (e.currentTarget as HTMLInputElement).value } })
                }
              />
            </div>
          );
        })}
      </div>
      <div class="dom-grid">
        {featureRows(props.kind).map((r) => (
          <div class="dom-check" key={r.key}>
            <input
              id={`${id}-f-${r.key}`}
              type="checkbox"
              checked={!!form.features[r.key]}
              onChange={(e) =>
                onChange({ ...form, features: { ...form.features, [r.key]: (e.currentTarget as HTMLInputElement).checked } })
              }
            />
            <label for={`${id}-f-${r.key}`}>{r.label}</label>
          </div>
        ))}
      </div>
    </fieldset>
  );
}
