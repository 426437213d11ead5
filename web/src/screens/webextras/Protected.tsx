// Protected directories: folders of a domain's site behind a login, with
// their users, changed through review and apply.
import { useState } from 'preact/hooks';
import { firstActive, useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { EmptyState } from '../../ui/page';
import { PasswordField } from '../../ui/password-field';
import { ReviewSubmit } from '../../ui/review';
import { SitePage, useDropOnDomainChange, useSiteData } from './frame';
import {
  HTPASSWD_POLICY,
  NEW_PROTECT,
  NEW_USER,
  type ProtectedDir,
  type ProtectForm,
  type UserForm,
} from './logic';
import { Field } from '../../ui/field';
import { Table } from '../../ui/table';

export const PROTECTED_SUBTITLE =
  'Folders of the site that ask for a user name and password; each folder has its own users.';

export function ProtectedScreen(_props: { params?: Record<string, string> }) {
  const site = useSiteData<{ dirs?: ProtectedDir[] | null }>('protected');
  const b = site.base;
  // The forms live here, so a refused review gives back what was typed.
  const [protect, setProtect] = useState<ProtectForm>(NEW_PROTECT);
  const [user, setUser] = useState<UserForm>(NEW_USER);
  const setU = (changes: Partial<UserForm>) => setUser((f) => ({ ...f, ...changes }));
  const setP = (changes: Partial<ProtectForm>) => setProtect((f) => ({ ...f, ...changes }));

  const removeUser = useChangeRequest(b + '/users/delete', site.reload);
  const unprotect = useChangeRequest(b + '/unprotect', site.reload);
  const add = useChangeRequest(b, site.reload);
  // The password is not kept once it is saved; the folder stays for the next user.
  const save = useChangeRequest(b + '/users', () => {
    setUser((f) => ({ ...f, user: '', password: '' }));
    site.reload();
  });
  useDropOnDomainChange(site.domain, [removeUser, unprotect, add, save]);
  // The row actions share one review.
  const rowReview = firstActive([removeUser, unprotect]);
  const rowBusy = removeUser.busy || unprotect.busy;

  return (
    <SitePage title="Protected directories" site={site} subtitle={() => PROTECTED_SUBTITLE}>
      {(data, domain) => {
        const dirs = data.dirs ?? [];
        return (
          <>
            <section class="ui-panel" aria-labelledby="wx-prot-h">
              <h2 id="wx-prot-h">Protected folders</h2>
              {rowReview && <ReviewPanel req={rowReview} applyLabel="Confirm" />}
              {dirs.length === 0 ? (
                <EmptyState>No protected folders on {domain}.</EmptyState>
              ) : (
                <Table>
                  <thead>
                    <tr>
                      <th scope="col">Folder</th>
                      <th scope="col">Prompt</th>
                      <th scope="col">Users</th>
                      <th scope="col">
                        <span class="visually-hidden">Actions</span>
                      </th>
                    </tr>
                  </thead>
                  <tbody>
                    {dirs.map((d) => {
                      const users = d.users ?? [];
                      return (
                        <tr key={d.path}>
                          <td class="ui-value">
                            <code>{d.path}</code>
                          </td>
                          <td>{d.name ?? ''}</td>
                          <td>
                            {users.length === 0 ? (
                              <span class="ui-hint">nobody yet</span>
                            ) : (
                              <ul class="wx-users">
                                {users.map((u, i) => (
                                  <li key={`${i}-${u}`} class="ui-badge">
                                    {u}
                                    <button
                                      type="button"
                                      class="wx-remove"
                                      aria-label={`Remove ${u} from ${d.path}`}
                                      title={`Remove ${u}`}
                                      disabled={rowBusy}
                                      onClick={() => {
                                        unprotect.cancel();
                                        unprotect.clearDone();
                                        removeUser.start({ path: d.path, users: [u] });
                                      }}
                                    >
                                      ×
                                    </button>
                                  </li>
                                ))}
                              </ul>
                            )}
                          </td>
                          <td class="mail-row-actions">
                            <button
                              type="button"
                              onClick={() => {
                                setU({ path: d.path });
                                document.getElementById('wx-user-name')?.focus();
                              }}
                            >
                              Add user
                            </button>
                            <button
                              type="button"
                              disabled={rowBusy}
                              onClick={() => {
                                removeUser.cancel();
                                removeUser.clearDone();
                                unprotect.start({ path: d.path });
                              }}
                            >
                              Unprotect
                            </button>
                          </td>
                        </tr>
                      );
                    })}
                  </tbody>
                </Table>
              )}
            </section>
            <div class="ui-grid">
              <section class="ui-panel" aria-labelledby="wx-prot-add-h">
                <h2 id="wx-prot-add-h">Protect a folder</h2>
                <ReviewPanel req={add} applyLabel="Protect folder">
                  <form
                    class="ui-form"
                    aria-label="Protect a folder"
                    onSubmit={(e) => {
                      e.preventDefault();
                      add.start({ path: protect.path, name: protect.name });
                    }}
                  >
                    <Field id="wx-prot-path" label="Folder">
                      <input
                        id="wx-prot-path"
                        type="text"
                        autocomplete="off"
                        spellcheck={false}
                        value={protect.path}
                        aria-describedby="wx-prot-path-hint"
                        onInput={(e) => setP({ path: e.currentTarget.value })}
                      />
                      <small class="ui-hint" id="wx-prot-path-hint">
                        An existing folder under public_html; / protects the whole site.
                      </small>
                    </Field>
                    <Field id="wx-prot-name" label="Prompt">
                      <input
                        id="wx-prot-name"
                        type="text"
                        required
                        maxLength={100}
                        autocomplete="off"
                        value={protect.name}
                        aria-describedby="wx-prot-name-hint"
                        onInput={(e) => setP({ name: e.currentTarget.value })}
                      />
                      <small class="ui-hint" id="wx-prot-name-hint">
                        The text the login box shows; no quotes.
                      </small>
                    </Field>
                    <ReviewSubmit disabled={add.busy} />
                  </form>
                </ReviewPanel>
              </section>
              <section class="ui-panel" aria-labelledby="wx-prot-user-h">
                <h2 id="wx-prot-user-h">Add or change a user</h2>
                <ReviewPanel req={save} applyLabel="Save user">
                  <form
                    class="ui-form"
                    aria-label="Add or change a user"
                    onSubmit={(e) => {
                      e.preventDefault();
                      save.start({ path: user.path, user: user.user, password: user.password });
                    }}
                  >
                    <Field id="wx-user-path" label="Folder">
                      <input
                        id="wx-user-path"
                        type="text"
                        autocomplete="off"
                        spellcheck={false}
                        value={user.path}
                        onInput={(e) => setU({ path: e.currentTarget.value })}
                      />
                    </Field>
                    <Field id="wx-user-name" label="User name">
                      <input
                        id="wx-user-name"
                        type="text"
                        required
                        maxLength={64}
                        autocomplete="off"
                        spellcheck={false}
                        value={user.user}
                        aria-describedby="wx-user-name-hint"
                        onInput={(e) => setU({ user: e.currentTarget.value })}
                      />
                      <small class="ui-hint" id="wx-user-name-hint">
                        Letters, digits and . _ @ -
                      </small>
                    </Field>
                    <PasswordField
                      label="Password"
                      value={user.password}
                      policy={HTPASSWD_POLICY}
                      onInput={(password) => setU({ password })}
                    />
                    <ReviewSubmit disabled={save.busy} />
                  </form>
                </ReviewPanel>
              </section>
            </div>
          </>
        );
      }}
    </SitePage>
  );
}
