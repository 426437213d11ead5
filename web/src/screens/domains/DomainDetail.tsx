// One domain: its settings (through review and apply), its usage, its
// certificate and its FTP facts.
import { useEffect, useState } from 'preact/hooks';
import { fmtDate, fmtSizeMB } from '../../format';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../review/ReviewPanel';
import { useSession } from '../../session/store';
import { LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { Facts } from './Facts';
import {
  domainSubtitle,
  limitHint,
  settingsBody,
  settingsForm,
  settingsKey,
  type DomainInfo,
  type SettingsForm,
} from './logic';
import './domains.css';

interface DetailReply {
  domain: DomainInfo;
  ftp: { default_root?: string; max_clients?: number; anonymous?: boolean } | null;
}

const NOT_AVAILABLE = 'not available on this account';

type Switch = 'php' | 'cgi' | 'ssl' | 'force_ssl' | 'open_basedir' | 'safemode';

// The check boxes in order; a feature, when named, must be on to use one.
const SWITCHES: { key: Switch; label: string; feature?: string }[] = [
  { key: 'php', label: 'PHP', feature: 'php' },
  { key: 'cgi', label: 'CGI', feature: 'cgi' },
  { key: 'ssl', label: 'Secure SSL (https)', feature: 'ssl' },
  { key: 'force_ssl', label: 'Force redirect to https' },
  { key: 'open_basedir', label: 'open_basedir' },
  { key: 'safemode', label: 'Safe mode (legacy)' },
];

function SettingsPanel(props: { domain: DomainInfo; onApplied(): void }) {
  const { state } = useSession();
  const features = state?.features ?? {};
  const limits = state?.account?.limits ?? {};
  const name = props.domain.domain;
  const [form, setForm] = useState<SettingsForm>(() => settingsForm(props.domain));
  const key = settingsKey(props.domain);
  useEffect(() => setForm(settingsForm(props.domain)), [key]);

  const save = useChangeRequest('/api/user/domains/' + encodeURIComponent(name) + '/settings', props.onApplied);
  const set = (changes: Partial<SettingsForm>) => setForm((f) => ({ ...f, ...changes }));

  const submit = (e: Event) => {
    e.preventDefault();
    save.start(settingsBody(form));
  };

  return (
    <section class="dom-panel">
      <h2>Settings</h2>
      <ReviewPanel req={save} applyLabel="Save settings">
        <form class="dom-form" onSubmit={submit}>
          {SWITCHES.map((s) => {
            const off = s.feature !== undefined && features[s.feature] !== true;
            const id = 'dom-set-' + s.key;
            return (
              <div class="dom-check" key={s.key}>
                <input
                  id={id}
                  type="checkbox"
                  checked={form[s.key]}
                  disabled={off}
                  onChange={(e) => set({ [s.key]: e.currentTarget.checked })}
                />
                <label for={id}>{s.label}</label>
                {off && <small class="dom-hint">{NOT_AVAILABLE}</small>}
              </div>
            );
          })}
          {(['bandwidth', 'quota'] as const).map((k) => {
            const id = 'dom-set-' + k;
            return (
              <div class="dom-field" key={k}>
                <label for={id}>{k === 'bandwidth' ? 'Bandwidth limit (MB)' : 'Disk limit (MB)'}</label>
                <input
                  id={id}
                  type="number"
                  min={0}
                  step="any"
                  value={form[k]}
                  onInput={(e) => set({ [k]: e.currentTarget.value })}
                />
                <small class="dom-hint">{limitHint(limits[k])}</small>
              </div>
            );
          })}
          <div class="dom-actions">
            <button type="submit" class="primary" disabled={save.busy}>
              Review
            </button>
          </div>
        </form>
      </ReviewPanel>
    </section>
  );
}

const yesNo = (v: unknown) => (v === true ? 'yes' : 'no');

export function DomainDetailScreen(props: { params: Record<string, string> }) {
  const name = props.params.domain ?? '';
  const { refresh } = useSession();
  const detail = useLoader<DetailReply>('/api/user/domains/' + encodeURIComponent(name));
  const d = detail.data?.domain;
  const ftp = detail.data?.ftp ?? null;
  const crumbs = [{ href: '/user/domains', label: 'Domain setup' }];

  const applied = () => {
    detail.reload();
    refresh().catch(() => {});
  };

  return (
    <>
      <PageHeader title={d?.domain ?? name} subtitle={d ? domainSubtitle(d) : undefined} crumbs={crumbs} />
      <ReadOnlyBanner />
      {detail.loading && !d ? (
        <Loading />
      ) : detail.error && !d ? (
        <LoadError error={detail.error} />
      ) : d ? (
        <div class="dom-grid">
          <SettingsPanel domain={d} onApplied={applied} />
          <section class="dom-panel">
            <h2>Usage</h2>
            <Facts
              rows={[
                ['Bandwidth this month', fmtSizeMB(d.bandwidth_used)],
                ['Disk', fmtSizeMB(d.quota_used)],
                ['Logs', fmtSizeMB(d.log_quota_used)],
              ]}
            />
          </section>
          <section class="dom-panel">
            <h2>Certificate</h2>
            <Facts
              rows={[
                ['Installed', yesNo(d.has_cert)],
                ['Issued', fmtDate(d.cert_created)],
              ]}
            />
          </section>
          <section class="dom-panel">
            <h2>FTP</h2>
            <Facts
              rows={[
                ['Root', ftp?.default_root || '—'],
                ['Max clients', ftp ? String(ftp.max_clients ?? 0) : '—'],
                ['Anonymous', ftp ? yesNo(ftp.anonymous) : '—'],
              ]}
            />
          </section>
        </div>
      ) : null}
    </>
  );
}
