// FTP management: the account's FTP logins below its main account, with
// creating one, changing a password and deleting one, each reviewed first.
import { useState } from 'preact/hooks';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { useSession } from '../../session/store';
import { PageHeader, ReadOnlyBanner } from '../../ui/page';
import { PasswordField, type PasswordPolicy } from '../../ui/password-field';
import { ReviewSubmit } from '../../ui/review';
import { FTP_KINDS, ftpCreateBody, ftpSubtitle, startDomain, type FtpAccount, type FtpKind } from './logic';
import { ListingPending } from './Pending';
import { Field } from '../../ui/field';
import { Table } from '../../ui/table';
import './accountservices.css';

interface Listing {
  accounts: FtpAccount[];
  limit: unknown;
  system: string;
  policy?: PasswordPolicy;
}

export function FtpManagementScreen(_props: { params?: Record<string, string> }) {
  const { state } = useSession();
  const domains = state?.domains ?? [];
  const list = useLoader<Listing>('/api/user/ftp');
  const [pwLogin, setPwLogin] = useState<string | null>(null);
  const [newPassword, setNewPassword] = useState('');
  const [name, setName] = useState('');
  const [domain, setDomain] = useState(() => startDomain(domains, state?.session.active_domain));
  const [password, setPassword] = useState('');
  const [kind, setKind] = useState<FtpKind>('domain');
  const [custom, setCustom] = useState('');

  const create = useChangeRequest('/api/user/ftp/accounts', () => {
    setName('');
    setPassword('');
    setCustom('');
    list.reload();
  });
  const changePw = useChangeRequest('/api/user/ftp/accounts/password', () => {
    setPwLogin(null);
    setNewPassword('');
  });
  const del = useChangeRequest('/api/user/ftp/accounts/delete', () => list.reload());

  const header = (subtitle?: string) => <PageHeader title="FTP management" subtitle={subtitle} />;
  if (!list.data) return <ListingPending header={header()} loading={list.loading} error={list.error} />;
  const data = list.data;
  const accounts = data.accounts ?? [];
  const chosenDomain = domains.includes(domain) ? domain : startDomain(domains, state?.session.active_domain);

  return (
    <>
      {header(ftpSubtitle(accounts.length, data.limit, data.system))}
      <ReadOnlyBanner />
      <section class="ui-panel" aria-labelledby="ftp-list-h">
        <h2 id="ftp-list-h">FTP accounts</h2>
        <ReviewPanel req={del} applyLabel="Delete FTP account" />
        <Table>
          <thead>
            <tr>
              <th scope="col">Login</th>
              <th scope="col">Directory</th>
              <th scope="col">Type</th>
              <th scope="col">
                <span class="visually-hidden">Actions</span>
              </th>
            </tr>
          </thead>
          <tbody>
            <tr>
              <td>
                {data.system}
                <span class="ui-badge">main account</span>
              </td>
              <td class="ui-value">
                <code>{'/home/' + data.system}</code>
              </td>
              <td>system</td>
              <td class="ui-muted">password: see Password</td>
            </tr>
            {accounts.map((a) => (
              <tr key={a.login}>
                <td>{a.login}</td>
                <td class="ui-value">
                  <code>{a.path}</code>
                </td>
                <td>{a.type}</td>
                <td class="as-actions">
                  <button
                    type="button"
                    aria-label={'Password of ' + a.login}
                    onClick={() => {
                      changePw.cancel();
                      setNewPassword('');
                      setPwLogin(a.login);
                    }}
                  >
                    Password
                  </button>
                  <button
                    type="button"
                    aria-label={'Delete ' + a.login}
                    disabled={del.busy}
                    onClick={() => del.start({ login: a.login })}
                  >
                    Delete
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </Table>
        {(pwLogin !== null || changePw.done || changePw.error) && (
          <div class="ui-panel" aria-label="Change password">
            <h3>{pwLogin ? `Password of ${pwLogin}` : 'Password'}</h3>
            <ReviewPanel req={changePw} applyLabel="Change password">
              {pwLogin !== null && (
                <form
                  class="ui-form"
                  onSubmit={(e) => {
                    e.preventDefault();
                    changePw.start({ login: pwLogin, password: newPassword });
                  }}
                >
                  <PasswordField
                    label="New password"
                    value={newPassword}
                    onInput={setNewPassword}
                    policy={data.policy}
                  />
                  <div class="ui-actions">
                    <button type="submit" class="primary" disabled={changePw.busy}>
                      Review
                    </button>
                    <button type="button" onClick={() => setPwLogin(null)}>
                      Cancel
                    </button>
                  </div>
                </form>
              )}
            </ReviewPanel>
          </div>
        )}
      </section>

      <section class="ui-panel" aria-labelledby="ftp-create-h">
        <h2 id="ftp-create-h">Create FTP account</h2>
        <ReviewPanel req={create} applyLabel="Create account">
          <form
            class="ui-form"
            aria-label="Create FTP account"
            onSubmit={(e) => {
              e.preventDefault();
              create.start(ftpCreateBody({ domain: chosenDomain, name, password, type: kind, custom }));
            }}
          >
            <div class="as-address">
              <Field id="ftp-name" label="Login name">
                <input
                  id="ftp-name"
                  type="text"
                  required
                  autocomplete="off"
                  spellcheck={false}
                  value={name}
                  onInput={(e) => setName(e.currentTarget.value)}
                />
              </Field>
              <span>@</span>
              <Field id="ftp-domain" label="Domain">
                <select id="ftp-domain" value={chosenDomain} onChange={(e) => setDomain(e.currentTarget.value)}>
                  {domains.map((d) => (
                    <option key={d} value={d}>
                      {d}
                    </option>
                  ))}
                </select>
              </Field>
            </div>
            <PasswordField label="Password" value={password} onInput={setPassword} policy={data.policy} />
            <fieldset class="as-choices">
              <legend>Directory</legend>
              {FTP_KINDS.map((k) => (
                <div class="ui-check" key={k.value}>
                  <input
                    id={`ftp-kind-${k.value}`}
                    type="radio"
                    name="ftp-kind"
                    value={k.value}
                    checked={kind === k.value}
                    onChange={() => setKind(k.value)}
                  />
                  <label for={`ftp-kind-${k.value}`}>{k.label}</label>
                </div>
              ))}
            </fieldset>
            {kind === 'custom' && (
              <Field id="ftp-custom" label="Path inside the home directory">
                <input
                  id="ftp-custom"
                  type="text"
                  required
                  autocomplete="off"
                  spellcheck={false}
                  value={custom}
                  onInput={(e) => setCustom(e.currentTarget.value)}
                />
              </Field>
            )}
            <ReviewSubmit disabled={create.busy || domains.length === 0} />
          </form>
        </ReviewPanel>
      </section>
    </>
  );
}
