// Account creation: a user (resellers and administrators), a reseller or an
// administrator (administrators), reviewed as a dry run before it is applied.
import { useEffect, useState } from 'preact/hooks';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { navigate } from '../../router';
import { useSession } from '../../session/store';
import { LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { PasswordField, type PasswordPolicy } from '../../ui/password-field';
import { ReviewSubmit } from '../../ui/review';
import { IpModeField } from './PackagesForm';
import { emptyLimitsForm, LimitsFields, limitsPayload, type LimitsForm } from './CreateAccountLimits';
import { Field } from '../../ui/field';

export type AccountKind = 'user' | 'reseller' | 'admin';

interface CreateOptionsReply {
  default_ip?: string;
  ips?: string[];
  packages?: { name: string }[];
  reseller_packages?: { name: string }[];
  max_username_length?: number;
  policy?: PasswordPolicy;
}

export interface AccountForm {
  username: string;
  email: string;
  password: string;
  domain: string;
  ip: string;
  package: string;
  ipMode: string;
  notify: boolean;
}

const TITLES: Record<AccountKind, string> = {
  user: 'Create user',
  reseller: 'Create reseller',
  admin: 'Create administrator',
};

/** The request body of a creation. */
export function createBody(kind: AccountKind, form: AccountForm, limits: LimitsForm): Record<string, unknown> {
  const custom = kind === 'admin' || form.package === 'custom';
  const body: Record<string, unknown> = {
    username: form.username.trim(),
    email: form.email.trim(),
    password: form.password,
    domain: form.domain.trim().toLowerCase(),
    ip: form.ip,
    package: custom ? 'custom' : form.package,
    notify: form.notify,
  };
  if (custom && kind !== 'admin') Object.assign(body, limitsPayload(limits));
  if (kind !== 'user') {
    body.admin = kind === 'admin';
    body.ip_mode = form.ipMode;
  }
  return body;
}

export function CreateAccountScreen(props: { kind: AccountKind; params?: Record<string, string> }) {
  const { kind } = props;
  const title = TITLES[kind];
  const { state } = useSession();
  const level = state?.session.level ?? 'admin';
  const opts = useLoader<CreateOptionsReply>('/api/reseller/create-options');
  const limitsKind = kind === 'user' ? 'user' : 'reseller';
  const [form, setForm] = useState<AccountForm>({
    username: '',
    email: '',
    password: '',
    domain: '',
    ip: '',
    package: 'custom',
    ipMode: 'shared',
    notify: true,
  });
  const [limits, setLimits] = useState<LimitsForm>(() => emptyLimitsForm(limitsKind));
  const target = kind === 'user' ? '/api/reseller/users' : '/api/admin/resellers';
  const after = kind === 'user' ? '/' + level + '/users' : '/admin/resellers';
  const req = useChangeRequest(target, () => setTimeout(() => navigate(after), 1200));

  const d = opts.data;
  useEffect(() => {
    if (!d) return;
    const ips = d.ips ?? [];
    const ip = d.default_ip && ips.includes(d.default_ip) ? d.default_ip : (ips[0] ?? '');
    setForm((f) => ({ ...f, ip }));
  }, [d]);

  const set = (k: keyof AccountForm) => (e: Event) =>
    setForm({ ...form, [k]: (e.currentTarget as HTMLInputElement).value });
  const packages = (kind === 'reseller' ? d?.reseller_packages : d?.packages) ?? [];
  const maxLen = d?.max_username_length ?? 10;
  // A reseller's own ceilings; administrators have none.
  const ceilings = level === 'reseller' ? state?.reseller?.limits : undefined;

  return (
    <>
      <PageHeader title={title} />
      <ReadOnlyBanner />
      {opts.loading ? (
        <Loading />
      ) : opts.error ? (
        <LoadError error={opts.error} />
      ) : (
        <section class="ui-panel">
          <ReviewPanel req={req} applyLabel={title}>
            <form
              class="ui-form"
              aria-label={title}
              onSubmit={(e) => {
                e.preventDefault();
                req.start(createBody(kind, form, limits));
              }}
            >
              <Field id="ca-username" label="Username">
                <input
                  id="ca-username"
                  type="text"
                  required
                  autocomplete="off"
                  spellcheck={false}
                  pattern="\s*[a-z][a-z0-9_]*\s*"
                  maxLength={maxLen}
                  title={`A lower-case letter, then lower-case letters, digits and "_", at most ${maxLen} characters`}
                  value={form.username}
                  onInput={set('username')}
                />
              </Field>
              <Field id="ca-email" label="Email">
                <input id="ca-email" type="email" required value={form.email} onInput={set('email')} />
              </Field>
              <PasswordField
                label={'Password' + (d?.policy?.Difficult ? ', upper + lower case and a digit' : '')}
                value={form.password}
                generateFor={d?.policy}
                onInput={(v) => setForm({ ...form, password: v })}
              />
              <Field id="ca-domain" label="Domain">
                <input
                  id="ca-domain"
                  type="text"
                  required
                  autocomplete="off"
                  spellcheck={false}
                  value={form.domain}
                  onInput={set('domain')}
                />
              </Field>
              <Field id="ca-ip" label="IP address">
                <select id="ca-ip" value={form.ip} onChange={set('ip')}>
                  {(d?.ips ?? []).map((ip) => (
                    <option key={ip} value={ip}>
                      {ip}
                    </option>
                  ))}
                </select>
              </Field>
              {kind !== 'admin' && (
                <Field id="ca-package" label="Package">
                  <select id="ca-package" value={form.package} onChange={set('package')}>
                    <option value="custom">Custom (set limits below)</option>
                    {packages.map((p) => (
                      <option key={p.name} value={p.name}>
                        {p.name}
                      </option>
                    ))}
                  </select>
                </Field>
              )}
              {kind !== 'user' && (
                <IpModeField
                  id="ca-ipmode"
                  label="IP assignment for the reseller"
                  value={form.ipMode}
                  onChange={(ipMode) => setForm((f) => ({ ...f, ipMode }))}
                />
              )}
              <div class="ui-check">
                <input
                  id="ca-notify"
                  type="checkbox"
                  checked={form.notify}
                  onChange={(e) => setForm({ ...form, notify: (e.currentTarget as HTMLInputElement).checked })}
                />
                <label for="ca-notify">Send the welcome message to the new account</label>
              </div>
              {kind !== 'admin' && form.package === 'custom' && (
                <LimitsFields kind={limitsKind} form={limits} onChange={setLimits} ceilings={ceilings} />
              )}
              <ReviewSubmit disabled={req.busy} />
            </form>
          </ReviewPanel>
        </section>
      )}
    </>
  );
}

export const CreateUserScreen = (p: { params?: Record<string, string> }) => <CreateAccountScreen kind="user" {...p} />;
export const CreateResellerScreen = (p: { params?: Record<string, string> }) => (
  <CreateAccountScreen kind="reseller" {...p} />
);
export const CreateAdminScreen = (p: { params?: Record<string, string> }) => <CreateAccountScreen kind="admin" {...p} />;
