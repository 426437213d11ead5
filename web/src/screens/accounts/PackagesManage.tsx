// The package manager: a reseller's user packages or the administrators'
// reseller packages, with saving and deleting through review.
import { useState } from 'preact/hooks';
import { useLoader } from '../../loader';
import { firstActive, useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { useSession } from '../../session/store';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { ReviewSubmit } from '../../ui/review';
import { IpModeField, LimitsFeaturesForm } from './PackagesForm';
import {
  diskText,
  PACKAGE_NAME,
  packageFieldsFrom,
  packageSaveBody,
  type FormKind,
  type PackageFields,
} from './packagesLogic';
import { Field } from '../../ui/field';
import { Table } from '../../ui/table';
import './packages.css';

const SKINS = ['evolution', 'enhanced'];

function PackagesManageScreen({ kind }: { kind: FormKind }) {
  const { state } = useSession();
  const base = kind === 'user' ? '/api/reseller/packages' : '/api/admin/reseller-packages';
  const title = kind === 'user' ? 'Manage user packages' : 'Manage reseller packages';
  const list = useLoader<{ packages: any[] }>(base);
  const [fields, setFields] = useState<PackageFields>(() => packageFieldsFrom(kind, null));
  const [editing, setEditing] = useState<string | null>(null);
  const [nameError, setNameError] = useState('');
  const save = useChangeRequest(base, () => list.reload());
  const del = useChangeRequest(base + '/__name__/delete', () => {
    setEditing(null);
    setFields(packageFieldsFrom(kind, null));
    list.reload();
  });
  // Re-applies a user package to every account on it.
  const apply = useChangeRequest(base + '/__name__/apply', () => list.reload());
  // A reseller's own limits bound what its user packages may hold.
  const ceilings = kind === 'user' && state?.account?.usertype === 'reseller' ? state?.reseller?.limits : null;

  if (list.loading && !list.data) {
    return (
      <>
        <PageHeader title={title} />
        <Loading />
      </>
    );
  }
  if (!list.data) {
    return (
      <>
        <PageHeader title={title} />
        <LoadError error={list.error} />
      </>
    );
  }
  const packages = list.data.packages ?? [];
  // The list's actions share one review place: the one in use, else deletion.
  const listReq = firstActive([del, apply]) ?? del;
  const edited = packages.find((p) => p.name === editing);
  const editedUsers: string[] = edited?.users ?? [];

  const submit = (e: Event) => {
    e.preventDefault();
    const name = fields.name.trim();
    if (!PACKAGE_NAME.test(name)) {
      setNameError('A package name is a letter or digit, then letters, digits, ".", "_" and "-".');
      return;
    }
    setNameError('');
    save.start(packageSaveBody(kind, fields));
  };

  return (
    <>
      <PageHeader
        title={title}
        actions={
          <button
            type="button"
            onClick={() => {
              setEditing(null);
              setNameError('');
              save.cancel();
              setFields(packageFieldsFrom(kind, null));
            }}
          >
            New package
          </button>
        }
      />
      <ReadOnlyBanner />
      <section class="ui-panel" aria-labelledby="pkg-list-h">
        <h2 id="pkg-list-h">Packages</h2>
        <ReviewPanel req={listReq} applyLabel={listReq === apply ? 'Apply to users' : 'Delete package'} />
        {packages.length === 0 ? (
          <EmptyState>No packages defined yet.</EmptyState>
        ) : (
          <Table>
            <thead>
              <tr>
                <th scope="col">Package</th>
                <th scope="col">Disk</th>
                {kind === 'user' && <th scope="col">Users</th>}
                <th scope="col">
                  <span class="visually-hidden">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {packages.map((p) => (
                <tr key={p.name} class={p.name === editing ? 'acc-selected' : undefined}>
                  <td>
                    <button
                      type="button"
                      class="acc-row-button"
                      onClick={() => {
                        setEditing(p.name);
                        setNameError('');
                        save.cancel();
                        setFields(packageFieldsFrom(kind, p));
                      }}
                    >
                      {p.name}
                    </button>
                  </td>
                  <td>{diskText(p.limits?.quota)}</td>
                  {kind === 'user' && <td>{(p.users ?? []).length}</td>}
                  <td>
                    {kind === 'user' && (p.users ?? []).length > 0 && (
                      <button
                        type="button"
                        title="Re-apply this package's limits to every user on it"
                        aria-label={'Apply ' + p.name}
                        disabled={apply.busy}
                        onClick={() => {
                          del.cancel();
                          apply.startAt(p.name, {});
                        }}
                      >
                        Apply
                      </button>
                    )}{' '}
                    <button
                      type="button"
                      aria-label={'Delete ' + p.name}
                      disabled={del.busy}
                      onClick={() => {
                        apply.cancel();
                        del.startAt(p.name, {});
                      }}
                    >
                      Delete
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </Table>
        )}
      </section>
      <section class="ui-panel" aria-labelledby="pkg-form-h">
        <h2 id="pkg-form-h">{editing ? 'Edit ' + editing : 'New package'}</h2>
        <ReviewPanel req={save} applyLabel="Save package">
          <form class="ui-form acc-form" onSubmit={submit}>
            {editedUsers.length > 0 && (
              <p class="ui-note">
                {editedUsers.length} user(s) have this package. Saving changes the package file only; "Apply"
                pushes the limits to its users.
              </p>
            )}
            <Field id="pkg-name" label="Package name">
              <input
                id="pkg-name"
                type="text"
                value={fields.name}
                readOnly={editing !== null}
                onInput={(e) => setFields({ ...fields, name: (e.target as HTMLInputElement).value })}
              />
              {nameError && (
                <span class="ui-hint" role="alert">
                  {nameError}
                </span>
              )}
            </Field>
            <Field id="pkg-skin" label="Default skin">
              <select
                id="pkg-skin"
                value={fields.skin}
                onChange={(e) => setFields({ ...fields, skin: (e.target as HTMLSelectElement).value })}
              >
                {SKINS.map((s) => (
                  <option key={s} value={s}>
                    {s}
                  </option>
                ))}
              </select>
            </Field>
            {kind === 'reseller' && (
              <IpModeField
                id="pkg-ip"
                label="IP assignment"
                value={fields.ipMode}
                onChange={(ipMode) => setFields({ ...fields, ipMode })}
              />
            )}
            <LimitsFeaturesForm
              kind={kind}
              form={fields.form}
              ceilings={ceilings}
              idPrefix="pkg"
              onChange={(form) => setFields({ ...fields, form })}
            />
            <ReviewSubmit disabled={save.busy} />
          </form>
        </ReviewPanel>
      </section>
    </>
  );
}

export function UserPackagesManageScreen(_props: { params?: Record<string, string> }) {
  return <PackagesManageScreen kind="user" />;
}
export function ResellerPackagesManageScreen(_props: { params?: Record<string, string> }) {
  return <PackagesManageScreen kind="reseller" />;
}
