// SSL certificates: the state of one domain's certificate, HTTPS redirect and
// ACME renewal, and the four ways to obtain a certificate (Let's Encrypt,
// pasting one, a signing request, a self-signed one), each through review
// and apply.
import { useRef, useState } from 'preact/hooks';
import { apiGet } from '../../api/client';
import { fmtDate, fmtDateTime } from '../../format';
import { useLoader } from '../../loader';
import { errorText, useChangeRequest, type AppliedReply } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { useSession } from '../../session/store';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import {
  acmeBody,
  acmeForm,
  certWarnings,
  emptySubject,
  hostChoices,
  KEY_TYPES,
  PROVIDERS,
  sslSubtitle,
  subjectBody,
  validDays,
  type HostChoice,
  type SSLFiles,
  type SSLState,
  type SubjectForm,
} from './certLogic';
import { DomainSelect, useDomainChoice, useOnDomainChange } from '../../ui/domain-choice';
import { Facts } from '../../ui/facts';
import { ReviewSubmit } from '../../ui/review';
import { Field } from '../../ui/field';
import './domains.css';

export const SSL_DISABLED = 'SSL is not enabled for this account. Certificates are shown read-only.';
export const CSR_EXISTS = 'A request already exists for this domain; creating a new one replaces it and its key.';

const TABS = [
  ['current', 'Current certificate'],
  ['acme', "Let's Encrypt"],
  ['paste', 'Paste certificate'],
  ['csr', 'Create request (CSR)'],
  ['self', 'Self-signed'],
] as const;
type Tab = (typeof TABS)[number][0];

const labelOf = (list: [string, string][], v: string | undefined) =>
  list.find(([k]) => k === v)?.[1] ?? (v || '—');

async function copyText(text: string): Promise<void> {
  if (!navigator.clipboard) throw new Error('the clipboard is not available on this page');
  await navigator.clipboard.writeText(text);
}

// A read-only text with its label and a "Copy" control.
function ShownText(props: { id: string; label: string; text: string }) {
  const [note, setNote] = useState('');
  const copy = () =>
    copyText(props.text).then(
      () => setNote('Copied.'),
      (e) => setNote(errorText(e)),
    );
  return (
    <Field id={props.id} label={props.label}>
      <textarea id={props.id} class="ui-raw" readOnly rows={8} spellcheck={false} value={props.text} />
      <div class="ui-actions">
        <button type="button" onClick={copy}>
          Copy
        </button>
        {note && <span class="ui-hint">{note}</span>}
      </div>
    </Field>
  );
}

// "Show certificate files": the domain's files, fetched on request; the
// private key only after a second request to show it.
function FilesPanel(props: { base: string; enabled: boolean }) {
  const [files, setFiles] = useState<SSLFiles | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [showKey, setShowKey] = useState(false);
  const load = async () => {
    setBusy(true);
    setError('');
    try {
      setFiles(await apiGet<SSLFiles>(props.base + '/files'));
      setShowKey(false);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div>
      <button type="button" disabled={!props.enabled || busy} onClick={load}>
        Show certificate files
      </button>
      {error && (
        <p class="state-error" role="alert">
          {error}
        </p>
      )}
      {files && (
        <div class="ui-form ssl-files">
          {files.cert ? <ShownText id="ssl-file-cert" label="Certificate" text={files.cert} /> : null}
          {files.chain ? <ShownText id="ssl-file-chain" label="CA chain" text={files.chain} /> : null}
          {files.csr ? <ShownText id="ssl-file-csr" label="Certificate request" text={files.csr} /> : null}
          {files.key ? (
            <div>
              <p class="ui-note" role="note">
                {files.key_warning}
              </p>
              <button type="button" onClick={() => setShowKey(!showKey)}>
                {showKey ? 'Hide private key' : 'Show private key'}
              </button>
              {showKey && <ShownText id="ssl-file-key" label="Private key" text={files.key} />}
            </div>
          ) : null}
        </div>
      )}
    </div>
  );
}

function CurrentTab(props: {
  s: SSLState;
  base: string;
  force: ReturnType<typeof useChangeRequest>;
}) {
  const { s, force } = props;
  const c = s.cert;
  const forced = !!s.force_ssl;
  return (
    <>
      <section class="ui-panel">
        <h2>Certificate</h2>
        {certWarnings(s).map((w) => (
          <p key={w} class="ui-note" role="status">
            {w}
          </p>
        ))}
        {c && (
          <Facts
            rows={[
              ['Issued to', c.subject ?? '—'],
              ['Issued by', (c.issuer ?? '—') + (c.self_signed ? ' (self-signed)' : '')],
              ['Names', c.sans && c.sans.length > 0 ? c.sans.join(', ') : '—'],
              ['Valid', fmtDate(c.not_before) + ' → ' + fmtDate(c.not_after)],
              ['Key', c.key_type ?? '—'],
              ['Signature', c.signature_algorithm ?? '—'],
              ['Serial', c.serial ?? '—'],
              ['SHA-256', c.sha256_fingerprint ?? '—'],
              ['Installed', fmtDateTime(s.created)],
              ['CA chain', s.has_chain ? 'present' : 'none'],
            ]}
          />
        )}
      </section>
      <section class="ui-panel">
        <h2>HTTPS redirect</h2>
        <ReviewPanel req={force} applyLabel={forced ? 'Stop forcing HTTPS' : 'Force HTTPS'}>
          <p>
            {forced
              ? 'Visitors on http:// are redirected to https://.'
              : 'Visitors on http:// are not redirected to https://.'}
          </p>
          <button
            type="button"
            disabled={force.busy || (!s.has_cert && !forced)}
            onClick={() => force.start({ force: !forced })}
          >
            {forced ? 'Stop forcing HTTPS' : 'Force redirect to HTTPS'}
          </button>
        </ReviewPanel>
      </section>
      <section class="ui-panel">
        <h2>Automatic renewal</h2>
        <Facts
          rows={[
            ['ACME', s.acme_enabled ? 'enabled — DirectAdmin renews automatically' : 'off'],
            ['Provider', labelOf(PROVIDERS, s.acme_provider)],
            ['Key type', labelOf(KEY_TYPES, s.acme_key_type)],
            [
              'Excluded names',
              s.acme_skip_dns_names && s.acme_skip_dns_names.length > 0 ? s.acme_skip_dns_names.join(', ') : 'none',
            ],
            ['Wildcard', s.acme_prefer_wildcard ? 'preferred' : 'no'],
          ]}
        />
        <h3>Last issuance log</h3>
        <pre class="ssl-log">{s.acme_log || '—'}</pre>
        <FilesPanel key={s.domain} base={props.base} enabled={!!s.has_cert || !!s.has_csr} />
      </section>
    </>
  );
}

function KeyTypeSelect(props: { id: string; value: string; onChange(v: string): void }) {
  return (
    <Field id={props.id} label="Key type">
      <select id={props.id} value={props.value} onChange={(e) => props.onChange(e.currentTarget.value)}>
        {KEY_TYPES.map(([v, l]) => (
          <option key={v} value={v}>
            {l}
          </option>
        ))}
      </select>
    </Field>
  );
}

function AcmeTab(props: { s: SSLState; req: ReturnType<typeof useChangeRequest> }) {
  const { s, req } = props;
  const [choices, setChoices] = useState<HostChoice[]>(() => hostChoices(s));
  const [form, setForm] = useState(() => acmeForm(s));
  const toggle = (i: number, on: boolean) =>
    setChoices(choices.map((c, j) => (j === i && !c.locked ? { ...c, included: on } : c)));
  const submit = (e: Event) => {
    e.preventDefault();
    req.start(acmeBody(s.domain, choices, form));
  };
  return (
    <section class="ui-panel">
      <h2>Let's Encrypt</h2>
      <p class="ui-hint">
        Issuance runs in DirectAdmin's task queue; its result shows in the issuance log on the Current certificate tab
        within a couple of minutes.
      </p>
      <ReviewPanel req={req} applyLabel="Request certificate">
        <form class="ui-form" onSubmit={submit}>
          <fieldset class="ui-form">
            <legend>Names on the certificate</legend>
            {choices.map((c, i) => (
              <div class="ui-check" key={i}>
                <input
                  id={'ssl-acme-name-' + i}
                  type="checkbox"
                  checked={c.included}
                  disabled={c.locked}
                  onChange={(e) => toggle(i, e.currentTarget.checked)}
                />
                <label for={'ssl-acme-name-' + i}>{c.name}</label>
                {c.locked && <span class="ui-badge">always</span>}
              </div>
            ))}
          </fieldset>
          <KeyTypeSelect id="ssl-acme-key" value={form.key_type} onChange={(v) => setForm({ ...form, key_type: v })} />
          <Field id="ssl-acme-provider" label="Provider">
            <select
              id="ssl-acme-provider"
              value={form.provider}
              onChange={(e) => setForm({ ...form, provider: e.currentTarget.value })}
            >
              {PROVIDERS.map(([v, l]) => (
                <option key={v} value={v}>
                  {l}
                </option>
              ))}
            </select>
          </Field>
          <div class="ui-check">
            <input
              id="ssl-acme-wildcard"
              type="checkbox"
              checked={form.prefer_wildcard}
              onChange={(e) => setForm({ ...form, prefer_wildcard: e.currentTarget.checked })}
            />
            <label for="ssl-acme-wildcard">
              {'Prefer a wildcard certificate (*.' + s.domain + '; needs an ACME DNS provider configured)'}
            </label>
          </div>
          <ReviewSubmit disabled={req.busy} />
        </form>
      </ReviewPanel>
    </section>
  );
}

interface PasteForm {
  cert: string;
  key: string;
  chain: string;
}
const EMPTY_PASTE: PasteForm = { cert: '', key: '', chain: '' };

function PasteTab(props: {
  form: PasteForm;
  setForm(f: PasteForm): void;
  req: ReturnType<typeof useChangeRequest>;
}) {
  const { form, setForm, req } = props;
  const area = (k: keyof PasteForm, label: string, hint: string, required: boolean) => (
    <Field id={'ssl-paste-' + k} label={label} hint={hint}>
      <textarea
        id={'ssl-paste-' + k}
        class="ui-raw"
        rows={8}
        spellcheck={false}
        autocomplete="off"
        required={required}
        value={form[k]}
        onInput={(e) => setForm({ ...form, [k]: e.currentTarget.value })}
      />
    </Field>
  );
  return (
    <section class="ui-panel">
      <h2>Paste certificate</h2>
      <ReviewPanel req={req} applyLabel="Install certificate">
        <form
          class="ui-form"
          onSubmit={(e) => {
            e.preventDefault();
            req.start({ cert: form.cert, key: form.key, chain: form.chain });
          }}
        >
          {area('cert', 'Certificate', 'PEM, required', true)}
          {area('key', 'Private key', 'PEM, required', true)}
          {area('chain', 'CA chain', 'PEM, optional', false)}
          <ReviewSubmit disabled={req.busy} />
        </form>
      </ReviewPanel>
    </section>
  );
}

function SubjectFields(props: { idPrefix: string; domain: string; form: SubjectForm; setForm(f: SubjectForm): void }) {
  const { form, setForm } = props;
  const id = (k: string) => props.idPrefix + '-' + k;
  const text = (k: keyof SubjectForm, label: string, opts: { placeholder?: string; maxLength?: number } = {}) => (
    <Field id={id(k)} label={label}>
      <input
        id={id(k)}
        type={k === 'email' ? 'email' : 'text'}
        autocomplete="off"
        spellcheck={false}
        placeholder={opts.placeholder}
        maxLength={opts.maxLength}
        value={form[k]}
        onInput={(e) => setForm({ ...form, [k]: e.currentTarget.value })}
      />
    </Field>
  );
  return (
    <>
      {text('common_name', 'Common name', { placeholder: props.domain })}
      {text('alt_names', 'Additional names', { placeholder: `www.${props.domain}, mail.${props.domain}` })}
      <small class="ui-hint">comma separated</small>
      {text('email', 'Email')}
      <KeyTypeSelect id={id('key')} value={form.key_type} onChange={(v) => setForm({ ...form, key_type: v })} />
      {text('organization', 'Organisation')}
      {text('org_unit', 'Department')}
      {text('city', 'City')}
      {text('state', 'State / province')}
      {text('country', 'Country (2 letters)', { maxLength: 2 })}
    </>
  );
}

function CsrTab(props: {
  s: SSLState;
  form: SubjectForm;
  setForm(f: SubjectForm): void;
  req: ReturnType<typeof useChangeRequest>;
  shownCSR: string | null;
  csrError: string;
}) {
  const { s, req } = props;
  return (
    <section class="ui-panel">
      <h2>Create request (CSR)</h2>
      {props.shownCSR !== null ? (
        <>
          <h3>Your certificate request — paste this at the certificate authority</h3>
          <ShownText id="ssl-new-csr" label="Certificate request" text={props.shownCSR} />
        </>
      ) : (
        s.has_csr && (
          <p class="ui-note" role="status">
            {CSR_EXISTS}
          </p>
        )
      )}
      {props.csrError && (
        <p class="state-error" role="alert">
          {props.csrError}
        </p>
      )}
      <ReviewPanel req={req} applyLabel="Create request">
        <form
          class="ui-form"
          onSubmit={(e) => {
            e.preventDefault();
            req.start(subjectBody(props.form));
          }}
        >
          <SubjectFields idPrefix="ssl-csr" domain={s.domain} form={props.form} setForm={props.setForm} />
          <ReviewSubmit disabled={req.busy} />
        </form>
      </ReviewPanel>
    </section>
  );
}

function SelfSignedTab(props: {
  s: SSLState;
  form: SubjectForm;
  setForm(f: SubjectForm): void;
  days: string;
  setDays(d: string): void;
  req: ReturnType<typeof useChangeRequest>;
}) {
  const { s, req } = props;
  return (
    <section class="ui-panel">
      <h2>Self-signed</h2>
      <ReviewPanel req={req} applyLabel="Create and install">
        <form
          class="ui-form"
          onSubmit={(e) => {
            e.preventDefault();
            req.start({ ...subjectBody(props.form), days: validDays(props.days) });
          }}
        >
          <SubjectFields idPrefix="ssl-self" domain={s.domain} form={props.form} setForm={props.setForm} />
          <Field id="ssl-self-days" label="Valid for (days)">
            <input
              id="ssl-self-days"
              type="number"
              min={1}
              step={1}
              value={props.days}
              onInput={(e) => props.setDays(e.currentTarget.value)}
            />
          </Field>
          <ReviewSubmit disabled={req.busy} />
        </form>
      </ReviewPanel>
    </section>
  );
}

export function CertificatesScreen(_props: { params?: Record<string, string> }) {
  const { state, refresh } = useSession();
  const enabled = state?.features?.ssl === true;
  const { domains, domain, setDomain } = useDomainChoice();
  const base = domain === null ? null : '/api/user/ssl/' + encodeURIComponent(domain);
  const ssl = useLoader<SSLState>(base);
  const [tab, setTab] = useState<Tab>('current');
  const [paste, setPaste] = useState<PasteForm>(EMPTY_PASTE);
  const [csrForm, setCsrForm] = useState<SubjectForm>(() => emptySubject('rsa2048'));
  const [selfForm, setSelfForm] = useState<SubjectForm>(() => emptySubject('ec256'));
  const [days, setDays] = useState('365');
  const [shownCSR, setShownCSR] = useState<string | null>(null);
  const [csrError, setCsrError] = useState('');

  const applied = (back: boolean) => () => {
    ssl.reload();
    refresh().catch(() => {});
    if (back) setTab('current');
  };
  const force = useChangeRequest((base ?? '') + '/force-https', applied(false));
  const acme = useChangeRequest((base ?? '') + '/letsencrypt', applied(true));
  const install = useChangeRequest((base ?? '') + '/install', (reply: AppliedReply) => {
    // The pasted key is not kept once it is installed.
    if (!reply?.no_change) setPaste(EMPTY_PASTE);
    applied(true)();
  });
  const selfSigned = useChangeRequest((base ?? '') + '/self-signed', applied(true));
  const csrFilesFor = useRef<string | null>(null);
  const csr = useChangeRequest((base ?? '') + '/csr', (reply: AppliedReply) => {
    applied(false)();
    if (reply?.no_change || base === null) return;
    const forBase = base;
    csrFilesFor.current = forBase;
    setCsrError('');
    apiGet<SSLFiles>(forBase + '/files').then(
      (f) => {
        if (csrFilesFor.current === forBase) setShownCSR(f?.csr ?? '');
      },
      (e) => {
        if (csrFilesFor.current === forBase) setCsrError(errorText(e));
      },
    );
  });
  const reqs = [force, acme, install, selfSigned, csr];
  // Reviews and shown files belong to the domain they were made for.
  useOnDomainChange(domain, () => {
    for (const r of reqs) {
      r.cancel();
      r.clearDone();
    }
    csrFilesFor.current = null;
    setShownCSR(null);
    setCsrError('');
  });

  const s = ssl.data;
  // Data of an earlier domain is not shown while the chosen one loads.
  const dataFor = useRef<string | null>(null);
  if (!ssl.loading && !ssl.error && s !== undefined) dataFor.current = domain;
  const shown = s !== undefined && dataFor.current === domain;

  let body = null;
  if (shown && s) {
    // The forms start from the state they were made for.
    const formKey =
      s.domain +
      JSON.stringify([s.hostnames, s.acme_skip_dns_names, s.acme_key_type, s.acme_provider, s.acme_prefer_wildcard]);
    if (tab === 'current') body = <CurrentTab s={s} base={base!} force={force} />;
    else if (!enabled) body = null;
    else if (tab === 'acme') body = <AcmeTab key={formKey} s={s} req={acme} />;
    else if (tab === 'paste') body = <PasteTab form={paste} setForm={setPaste} req={install} />;
    else if (tab === 'csr')
      body = <CsrTab s={s} form={csrForm} setForm={setCsrForm} req={csr} shownCSR={shownCSR} csrError={csrError} />;
    else
      body = (
        <SelfSignedTab s={s} form={selfForm} setForm={setSelfForm} days={days} setDays={setDays} req={selfSigned} />
      );
  }

  return (
    <>
      <PageHeader
        title="SSL certificates"
        subtitle={shown && s ? sslSubtitle(s) : undefined}
        actions={<DomainSelect domains={domains} domain={domain} onChange={setDomain} />}
      />
      <ReadOnlyBanner />
      {!enabled && (
        <p class="ui-note" role="status">
          {SSL_DISABLED}
        </p>
      )}
      {domain === null ? (
        <EmptyState>No domains.</EmptyState>
      ) : ssl.loading && !shown ? (
        <Loading />
      ) : ssl.error && !shown ? (
        <LoadError error={ssl.error} />
      ) : (
        <>
          <div class="ssl-tabs" role="tablist">
            {TABS.map(([id, label]) => (
              <button
                key={id}
                type="button"
                role="tab"
                id={'ssl-tab-' + id}
                aria-selected={tab === id}
                aria-controls="ssl-tabpanel"
                class={tab === id ? 'ssl-tab ssl-tab-active' : 'ssl-tab'}
                onClick={() => setTab(id)}
              >
                {label}
              </button>
            ))}
          </div>
          <div id="ssl-tabpanel" role="tabpanel" aria-labelledby={'ssl-tab-' + tab}>
            {body}
          </div>
        </>
      )}
    </>
  );
}
