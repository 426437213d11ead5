// Moving user accounts from one reseller to another, through review.
import { useState } from 'preact/hooks';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { Field } from '../../ui/field';
import { Table } from '../../ui/table';

const TITLE = 'Move users';

interface UserRow {
  username: string;
  domain?: string;
  usertype: string;
  creator?: string;
}

export function MoveUsersScreen(_props: { params?: Record<string, string> }) {
  const list = useLoader<{ users: UserRow[] }>('/api/admin/users');
  const [selected, setSelected] = useState<string[]>([]);
  const [to, setTo] = useState('');
  const req = useChangeRequest('/api/admin/move-users', () => {
    setSelected([]);
    list.reload();
  });

  if (list.loading && !list.data) {
    return (
      <>
        <PageHeader title={TITLE} />
        <Loading />
      </>
    );
  }
  if (!list.data) {
    return (
      <>
        <PageHeader title={TITLE} />
        <LoadError error={list.error} />
      </>
    );
  }
  const all = list.data.users ?? [];
  const users = all.filter((u) => u.usertype === 'user');
  const targets = all.filter((u) => u.usertype !== 'user');
  const target = to || targets[0]?.username || '';
  const toggle = (name: string, on: boolean) =>
    setSelected(on ? [...selected.filter((n) => n !== name), name] : selected.filter((n) => n !== name));

  return (
    <>
      <PageHeader title={TITLE} />
      <ReadOnlyBanner />
      <section class="ui-panel" aria-label="Users">
        <ReviewPanel req={req} applyLabel="Move users">
          {users.length === 0 ? (
            <EmptyState>No users to move.</EmptyState>
          ) : (
            <form
              class="ui-form"
              onSubmit={(e) => {
                e.preventDefault();
                req.start({ users: users.map((u) => u.username).filter((n) => selected.includes(n)), to: target });
              }}
            >
              <Table>
                <thead>
                  <tr>
                    <th scope="col">
                      <span class="visually-hidden">Select</span>
                    </th>
                    <th scope="col">User</th>
                    <th scope="col">Domain</th>
                    <th scope="col">Current reseller</th>
                  </tr>
                </thead>
                <tbody>
                  {users.map((u) => (
                    <tr key={u.username}>
                      <td>
                        <input
                          type="checkbox"
                          aria-label={'Select ' + u.username}
                          checked={selected.includes(u.username)}
                          onChange={(e) => toggle(u.username, (e.target as HTMLInputElement).checked)}
                        />
                      </td>
                      <td>{u.username}</td>
                      <td>{u.domain ?? ''}</td>
                      <td>{u.creator ?? ''}</td>
                    </tr>
                  ))}
                </tbody>
              </Table>
              <Field id="move-to" label="Move to…">
                <select id="move-to" value={target} onChange={(e) => setTo((e.target as HTMLSelectElement).value)}>
                  {targets.map((t) => (
                    <option key={t.username} value={t.username}>
                      {t.username} ({t.usertype})
                    </option>
                  ))}
                </select>
              </Field>
              <div class="ui-actions">
                <button type="submit" class="primary" disabled={req.busy || selected.length === 0 || target === ''}>
                  Review
                </button>
              </div>
            </form>
          )}
        </ReviewPanel>
      </section>
    </>
  );
}
