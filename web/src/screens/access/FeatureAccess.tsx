// Feature access: per account, whether it may use each gated feature: the
// server default, or an override on or off. Changes are written at once.
import { useState } from 'preact/hooks';
import { apiPost } from '../../api/client';
import { useLoader } from '../../loader';
import { errorText } from '../../review/change';
import { EmptyState, LoadError, Loading, PageHeader } from '../../ui/page';
import { choiceOf, effectiveDefault, type AccessAccount } from './logic';
import { Field } from '../../ui/field';
import { Table } from '../../ui/table';

interface Access {
  note?: string;
  features: { id: string; name: string }[];
  policy: Record<string, string>;
  accounts: AccessAccount[];
}

export function FeatureAccessScreen(_props: { params?: Record<string, string> }) {
  const access = useLoader<Access>('/api/admin/feature-access');
  const [filter, setFilter] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  if (access.loading && !access.data) return <Loading />;
  if (access.error || !access.data) return <LoadError error={access.error} />;
  const d = access.data;
  const f = filter.trim().toLowerCase();
  const rows = d.accounts.filter((a) => a.user.toLowerCase().includes(f));
  const change = async (user: string, feature: string, value: string) => {
    setBusy(true);
    setError('');
    try {
      await apiPost(`/api/admin/feature-access/${encodeURIComponent(user)}`, { feature, value });
      access.reload();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <PageHeader
        title="Feature access"
        subtitle="Who may use Redis, Git, WordPress Manager, ClamAV, IMAP Sync and Terminal."
      />
      {d.note && <p class="ui-hint">{d.note}</p>}
      <p class="ui-hint">
        Server defaults: {d.features.map((x) => `${x.id}_default=${d.policy[x.id] ?? 'on'}`).join(' ')}
      </p>
      <Field id="fa-filter" label="Filter accounts">
        <input id="fa-filter" type="search" value={filter} onInput={(e) => setFilter(e.currentTarget.value)} />
      </Field>
      {error && (
        <p class="review-error" role="alert">
          {error}
        </p>
      )}
      {rows.length === 0 ? (
        <EmptyState>No accounts.</EmptyState>
      ) : (
        <Table>
          <thead>
            <tr>
              <th scope="col">Account</th>
              {d.features.map((x) => (
                <th scope="col" key={x.id}>
                  {x.name}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((a) => (
              <tr key={a.user}>
                <th scope="row">
                  {a.user} <span class="ui-hint">{a.level}</span>
                </th>
                {d.features.map((x) => {
                  const flag = a.directadmin_flags?.[x.id];
                  return (
                    <td key={x.id}>
                      <select
                        aria-label={`${x.name} for ${a.user}`}
                        value={choiceOf(a, x.id)}
                        disabled={busy}
                        onChange={(e) => void change(a.user, x.id, e.currentTarget.value)}
                      >
                        <option value="default">default ({effectiveDefault(d.policy[x.id], a, x.id)})</option>
                        <option value="on">on</option>
                        <option value="off">off</option>
                      </select>
                      {flag && (
                        <span class="ui-hint" title='Not used unless the default is "directadmin"'>
                          {' '}
                          DA:{flag}
                        </span>
                      )}
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </Table>
      )}
    </>
  );
}
