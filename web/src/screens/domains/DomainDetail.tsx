// One domain: its settings (through review and apply), its usage, its
// certificate and its FTP facts.
import { useEffect, useState } from 'preact/hooks';
import { fmtDate, fmtLimit, fmtSizeMB } from '../../format';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { useSession } from '../../session/store';
import { LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { Facts } from '../../ui/facts';
import { ReviewSubmit } from '../../ui/review';
import {
  domainSubtitle,
  limitHint,
  settingsBody,
  settingsForm,
  settingsKey,
  subdomainName,
  type DomainInfo,
  type SettingsForm,
} from './logic';
import { Field } from '../../ui/field';
import '../webextras/webextras.css';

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
    <section class="ui-panel">
      <h2>Settings</h2>
      <ReviewPanel req={save} applyLabel="Save settings">
        <form class="ui-form" onSubmit={submit}>
          {SWITCHES.map((s) => {
            const off = s.feature !== undefined && features[s.feature] !== true;
            const id = 'dom-set-' + s.key;
            return (
              <div class="ui-check" key={s.key}>
                <input
                  id={id}
                  type="checkbox"
                  checked={form[s.key]}
                  disabled={off}
                  onChange={(e) => set({ [s.key]: e.currentTarget.checked })}
                />
                <label for={id}>{s.label}</label>
                {off && <small class="ui-hint">{NOT_AVAILABLE}</small>}
              </div>
            );
          })}
          {(['bandwidth', 'quota'] as const).map((k) => {
            const id = 'dom-set-' + k;
            return (
              <Field key={k} id={id} label={k === 'bandwidth' ? 'Bandwidth limit (MB)' : 'Disk limit (MB)'} hint={limitHint(limits[k])}>
                <input
                  id={id}
                  type="number"
                  min={0}
                  step="any"
                  value={form[k]}
                  onInput={(e) => set({ [k]: e.currentTarget.value })}
                />
              </Field>
            );
          })}
          <div class="ui-actions">
            <button type="submit" class="primary" disabled={save.busy}>
              Review
            </button>
          </div>
        </form>
      </ReviewPanel>
    </section>
  );
}

// The subdomains of the domain: one delete per row, sharing the choice of
// whether the files go too, and the create form.
function SubdomainsPanel(props: { domain: DomainInfo; onApplied(): void }) {
  const { state } = useSession();
  const limit = state?.account?.limits?.nsubdomains;
  const name = props.domain.domain;
  const subs = props.domain.subdomains ?? [];
  const base = '/api/user/domains/' + encodeURIComponent(name) + '/subdomains';
  const [label, setLabel] = useState('');
  const [removeData, setRemoveData] = useState(false);
  const del = useChangeRequest(base + '/__name__/delete', props.onApplied);
  const create = useChangeRequest(base, () => {
    setLabel('');
    props.onApplied();
  });

  return (
    <section class="ui-panel" aria-labelledby="dom-sub-h">
      <h2 id="dom-sub-h">Subdomains</h2>
      <ReviewPanel req={del} applyLabel="Delete subdomain" />
      {subs.length === 0 ? (
        <p>None.</p>
      ) : (
        <>
          <ul class="wx-subdomains">
            {subs.map((sub) => (
              <li key={sub}>
                <span>{sub + '.' + name}</span>
                <button
                  type="button"
                  disabled={del.busy}
                  aria-label={`Delete ${sub}.${name}`}
                  onClick={() => del.startAt(sub, { remove_data: removeData })}
                >
                  Delete
                </button>
              </li>
            ))}
          </ul>
          <div class="ui-check wx-sub-remove">
            <input
              id="dom-sub-remove"
              type="checkbox"
              checked={removeData}
              onChange={(e) => setRemoveData(e.currentTarget.checked)}
            />
            <label for="dom-sub-remove">also delete files</label>
          </div>
        </>
      )}
      <ReviewPanel req={create} applyLabel="Create subdomain">
        <form
          class="ui-form"
          aria-label="Create subdomain"
          onSubmit={(e) => {
            e.preventDefault();
            create.start({ name: subdomainName(label) });
          }}
        >
          <Field id="dom-sub-name" label="New subdomain">
            <div class="wx-suffix">
              <input
                id="dom-sub-name"
                type="text"
                required
                maxLength={63}
                autocomplete="off"
                spellcheck={false}
                value={label}
                aria-describedby="dom-sub-hint"
                onInput={(e) => setLabel(e.currentTarget.value)}
              />
              <span>.{name}</span>
            </div>
            <small class="ui-hint" id="dom-sub-hint">
              {'Letters, digits and hyphens · limit ' + fmtLimit(limit)}
            </small>
          </Field>
          <ReviewSubmit disabled={create.busy} />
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
        <div class="ui-grid">
          <SettingsPanel domain={d} onApplied={applied} />
          <SubdomainsPanel domain={d} onApplied={applied} />
          <section class="ui-panel">
            <h2>Pointers</h2>
            {(d.pointers ?? []).length === 0 ? (
              <p>None.</p>
            ) : (
              <ul class="dom-pointers">
                {(d.pointers ?? []).map((p) => (
                  <li key={p.name}>
                    {p.name} <span class="ui-badge">{p.alias ? 'alias' : 'redirect'}</span>
                  </li>
                ))}
              </ul>
            )}
          </section>
          <section class="ui-panel">
            <h2>Usage</h2>
            <Facts
              rows={[
                ['Bandwidth this month', fmtSizeMB(d.bandwidth_used)],
                ['Disk', fmtSizeMB(d.quota_used)],
                ['Logs', fmtSizeMB(d.log_quota_used)],
              ]}
            />
          </section>
          <section class="ui-panel">
            <h2>Certificate</h2>
            <Facts
              rows={[
                ['Installed', yesNo(d.has_cert)],
                ['Issued', fmtDate(d.cert_created)],
              ]}
            />
          </section>
          <section class="ui-panel">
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
