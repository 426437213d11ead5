// Managing one account: its package, limits and features (and, for an
// administrator looking at a reseller, the reseller's allowances), suspension,
// a password reset and deletion, each through review.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useLoader } from '../../loader';
import { generatePassword } from '../../password';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { navigate } from '../../router';
import { useSession } from '../../session/store';
import { LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { ReviewSubmit } from '../../ui/review';
import { IpModeField, LimitsFeaturesForm } from './PackagesForm';
import { CUSTOM, currentPackage, manageSubtitle, modifyBody, packageChoices, usersListOf, type ModifyFields } from './manageLogic';
import { formFrom, limitsBody, type LimitsForm } from './packagesLogic';
import { Field } from '../../ui/field';
import '../domains/domains.css';
import './packages.css';

// The wait between a deletion's result and the list.
export const LIST_DELAY_MS = 1200;

type Tab = 'limits' | 'suspend' | 'password' | 'delete';

interface Detail {
  account: any;
  reseller?: { limits?: Record<string, unknown>; features?: Record<string, unknown>; ip?: string } | null;
  users?: string[] | null;
}

function modifyFieldsOf(account: any): ModifyFields {
  return {
    choice: currentPackage(account),
    email: String(account?.email ?? ''),
    name: String(account?.name ?? ''),
    form: formFrom('user', account?.limits, account?.features),
  };
}

interface Allowances {
  ipMode: string;
  form: LimitsForm;
}

function allowancesOf(reseller: Detail['reseller']): Allowances {
  return { ipMode: reseller?.ip || 'shared', form: formFrom('reseller', reseller?.limits, reseller?.features) };
}

export function ManageAccountScreen({ params }: { params: Record<string, string> }) {
  const name = params.name ?? '';
  const { state } = useSession();
  const level = state?.session.level ?? 'reseller';
  const admin = level === 'admin';
  const detail = useLoader<Detail>(`/api/${admin ? 'admin' : 'reseller'}/users/${encodeURIComponent(name)}`);
  const options = useLoader<{ packages?: any[] }>('/api/reseller/create-options');
  const [tab, setTab] = useState<Tab>('limits');
  const [fields, setFields] = useState<ModifyFields>(() => modifyFieldsOf(null));
  const [allow, setAllow] = useState<Allowances>(() => allowancesOf(null));
  const [reason, setReason] = useState('');
  const [password, setPassword] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const reload = () => detail.reload();
  const modify = useChangeRequest('/api/reseller/users/__name__/modify', reload);
  const allowances = useChangeRequest('/api/admin/resellers/__name__/modify', reload);
  const suspend = useChangeRequest('/api/reseller/users/__name__/suspend', reload);
  const unsuspend = useChangeRequest('/api/reseller/users/__name__/unsuspend', reload);
  const reset = useChangeRequest('/api/reseller/users/__name__/password', () => setPassword(''));
  const del = useChangeRequest('/api/reseller/users/delete', () => {
    timer.current = setTimeout(() => navigate(usersListOf(level).href), LIST_DELAY_MS);
  });

  // The forms start from what the server holds, again after every reload.
  const account = detail.data?.account;
  useEffect(() => {
    if (!detail.data) return;
    setFields(modifyFieldsOf(detail.data.account));
    setAllow(allowancesOf(detail.data.reseller));
  }, [detail.data]);

  const list = usersListOf(level);
  const crumbs = [list, { href: `/${level}/users/${encodeURIComponent(name)}`, label: name }, { href: `/${level}/users/${encodeURIComponent(name)}/manage`, label: 'Manage' }];
  const title = 'Manage ' + name;
  if (detail.loading && !detail.data) {
    return (
      <>
        <PageHeader title={title} crumbs={crumbs} />
        <Loading />
      </>
    );
  }
  if (!detail.data) {
    return (
      <>
        <PageHeader title={title} crumbs={crumbs} />
        <LoadError error={detail.error} />
      </>
    );
  }

  const suspended = Boolean(account?.suspended);
  const users = detail.data.users ?? [];
  const isReseller = account?.usertype === 'reseller';
  const choices = packageChoices(options.data?.packages, account);
  const tabs: [Tab, string][] = [
    ['limits', 'Limits & features'],
    ['suspend', suspended ? 'Unsuspend' : 'Suspend'],
    ['password', 'Reset password'],
    ['delete', 'Delete'],
  ];

  let body;
  if (tab === 'limits') {
    body = (
      <>
        <ReviewPanel req={modify} applyLabel="Save changes">
          <form
            class="ui-form acc-form"
            onSubmit={(e) => {
              e.preventDefault();
              modify.startAt(name, modifyBody(account, fields));
            }}
          >
            <Field id="mg-package" label="Package">
              <select
                id="mg-package"
                value={fields.choice}
                onChange={(e) => setFields({ ...fields, choice: (e.target as HTMLSelectElement).value })}
              >
                <option value={CUSTOM}>Custom</option>
                {choices.map((p) => (
                  <option key={p} value={p}>
                    {p}
                  </option>
                ))}
              </select>
            </Field>
            <Field id="mg-email" label="Email">
              <input
                id="mg-email"
                type="email"
                value={fields.email}
                onInput={(e) => setFields({ ...fields, email: (e.target as HTMLInputElement).value })}
              />
            </Field>
            <Field id="mg-name" label="Name">
              <input
                id="mg-name"
                type="text"
                value={fields.name}
                onInput={(e) => setFields({ ...fields, name: (e.target as HTMLInputElement).value })}
              />
            </Field>
            {fields.choice === CUSTOM && (
              <LimitsFeaturesForm
                kind="user"
                form={fields.form}
                ceilings={!admin ? state?.reseller?.limits : null}
                idPrefix="mg"
                onChange={(form) => setFields({ ...fields, form })}
              />
            )}
            <ReviewSubmit disabled={modify.busy} />
          </form>
        </ReviewPanel>
        {admin && isReseller && (
          <section class="ui-panel" aria-labelledby="mg-allow-h">
            <h2 id="mg-allow-h">Reseller allowances</h2>
            <p class="ui-hint">What this reseller may hand out to their users (reseller.conf).</p>
            <ReviewPanel req={allowances} applyLabel="Save allowances">
              <form
                class="ui-form acc-form"
                onSubmit={(e) => {
                  e.preventDefault();
                  allowances.startAt(name, { ...limitsBody('reseller', allow.form), ip_mode: allow.ipMode });
                }}
              >
                <IpModeField
                  id="mg-ip"
                  label="IP assignment"
                  value={allow.ipMode}
                  onChange={(ipMode) => setAllow({ ...allow, ipMode })}
                />
                <LimitsFeaturesForm
                  kind="reseller"
                  form={allow.form}
                  idPrefix="mg-res"
                  onChange={(form) => setAllow({ ...allow, form })}
                />
                <ReviewSubmit disabled={allowances.busy} />
              </form>
            </ReviewPanel>
          </section>
        )}
      </>
    );
  } else if (tab === 'suspend') {
    body = suspended ? (
      <ReviewPanel req={unsuspend} applyLabel="Unsuspend">
        <form
          class="ui-form"
          onSubmit={(e) => {
            e.preventDefault();
            unsuspend.startAt(name, {});
          }}
        >
          <p>
            Unsuspending lets the account sign in again and unlocks its system login; DirectAdmin
            brings its websites and mail back{isReseller ? ', for the reseller and its users' : ''}.
          </p>
          <ReviewSubmit disabled={unsuspend.busy} />
        </form>
      </ReviewPanel>
    ) : (
      <ReviewPanel req={suspend} applyLabel="Suspend">
        <form
          class="ui-form"
          onSubmit={(e) => {
            e.preventDefault();
            suspend.startAt(name, { reason: reason.trim() });
          }}
        >
          <p>
            Suspending stops sign-ins to the panel, locks the system login (SSH, FTP, cron) and has
            DirectAdmin suspend the websites and mail{isReseller ? ' of the reseller and all its users' : ''}.
            Files, mail and databases are kept.
          </p>
          <Field id="mg-reason" label="Reason" hint="Optional, shown to the user.">
            <input
              id="mg-reason"
              type="text"
              maxLength={200}
              value={reason}
              onInput={(e) => setReason((e.target as HTMLInputElement).value)}
            />
          </Field>
          <ReviewSubmit disabled={suspend.busy} />
        </form>
      </ReviewPanel>
    );
  } else if (tab === 'password') {
    body = (
      <ReviewPanel req={reset} applyLabel="Set password">
        <form
          class="ui-form"
          onSubmit={(e) => {
            e.preventDefault();
            reset.startAt(name, { password });
          }}
        >
          <p>
            Sets the password of the panel, SSH, FTP and the system mailbox. The user is not
            notified.
          </p>
          <Field id="mg-password" label="New password">
            <div class="password-row">
              <input
                id="mg-password"
                type="text"
                autocomplete="off"
                value={password}
                onInput={(e) => setPassword((e.target as HTMLInputElement).value)}
              />
              <button type="button" onClick={() => setPassword(generatePassword(14, state?.password_policy))}>
                Generate
              </button>
            </div>
          </Field>
          <ReviewSubmit disabled={reset.busy || password === ''} />
        </form>
      </ReviewPanel>
    );
  } else {
    body = (
      <ReviewPanel req={del} applyLabel={'Delete ' + name}>
        <form
          class="ui-form"
          onSubmit={(e) => {
            e.preventDefault();
            del.start({ users: [name] });
          }}
        >
          <p class="ui-note">
            DirectAdmin's task queue removes the system user, the home directory, mail, databases and
            the DNS zone. This cannot be undone.
          </p>
          {isReseller && users.length > 0 && (
            <p role="alert">This reseller has {users.length} user(s); delete or move them first.</p>
          )}
          <ReviewSubmit disabled={del.busy || (isReseller && users.length > 0)} />
        </form>
      </ReviewPanel>
    );
  }

  return (
    <>
      <PageHeader title={title} crumbs={crumbs} subtitle={manageSubtitle(account)} />
      <ReadOnlyBanner />
      <div class="ssl-tabs" role="tablist">
        {tabs.map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            id={'mg-tab-' + id}
            aria-selected={tab === id}
            aria-controls="mg-tabpanel"
            class={tab === id ? 'ssl-tab ssl-tab-active' : 'ssl-tab'}
            onClick={() => setTab(id)}
          >
            {label}
          </button>
        ))}
      </div>
      <section class="ui-panel" id="mg-tabpanel" role="tabpanel" aria-labelledby={'mg-tab-' + tab}>
        {body}
      </section>
    </>
  );
}
