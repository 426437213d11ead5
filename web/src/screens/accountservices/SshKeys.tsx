// SSH Keys: the public keys of ~/.ssh/authorized_keys, with adding one and
// removing one by its fingerprint, both reviewed first.
import { useState } from 'preact/hooks';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { EmptyState, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { keyTypeText, otherLinesText, type SshKey } from './logic';
import { ListingPending } from './Pending';
import { Field } from '../../ui/field';
import { Table } from '../../ui/table';
import './accountservices.css';

interface Listing {
  allowed: boolean;
  keys: SshKey[];
  other_lines?: number;
  user?: string;
  host?: string;
}

export function SshKeysScreen(_props: { params?: Record<string, string> }) {
  const list = useLoader<Listing>('/api/user/ssh-keys');
  const add = useChangeRequest('/api/user/ssh-keys', () => {
    setKey('');
    list.reload();
  });
  const remove = useChangeRequest('/api/user/ssh-keys/delete', () => list.reload());
  const [key, setKey] = useState('');

  const header = (
    <PageHeader
      title="SSH Keys"
      subtitle="The public keys allowed to log in over SSH, in ~/.ssh/authorized_keys."
    />
  );
  if (!list.data) return <ListingPending header={header} loading={list.loading} error={list.error} />;
  const data = list.data;
  if (!data.allowed) {
    return (
      <>
        {header}
        <p class="ui-note" role="status">
          SSH access is not enabled for your account.
        </p>
      </>
    );
  }
  const keys = data.keys ?? [];
  const other = data.other_lines ?? 0;
  return (
    <>
      {header}
      <ReadOnlyBanner />
      <section class="ui-panel" aria-labelledby="ssh-keys-h">
        <h2 id="ssh-keys-h">Authorized keys</h2>
        <ReviewPanel req={remove} applyLabel="Remove key" />
        {keys.length === 0 ? (
          <EmptyState>No keys yet.</EmptyState>
        ) : (
          <Table>
            <thead>
              <tr>
                <th scope="col">Name</th>
                <th scope="col">Type</th>
                <th scope="col">Fingerprint</th>
                <th scope="col">
                  <span class="visually-hidden">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {keys.map((k, i) => (
                <tr key={`${i}-${k.fingerprint}`}>
                  <td>
                    {k.comment || '(no comment)'}
                    {k.options && <div class="ui-muted">{'options: ' + k.options}</div>}
                  </td>
                  <td>{keyTypeText(k)}</td>
                  <td class="as-fingerprint">
                    <code>{k.fingerprint}</code>
                  </td>
                  <td class="as-actions">
                    <button
                      type="button"
                      aria-label={`Remove key ${k.comment ? k.comment + ' ' : ''}${k.fingerprint}`}
                      disabled={remove.busy}
                      onClick={() => remove.start({ fingerprint: k.fingerprint })}
                    >
                      Remove
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </Table>
        )}
        {other > 0 && <p class="ui-hint">{otherLinesText(other)}</p>}
        <p>
          {'Connect with '}
          <code>{`ssh ${data.user ?? ''}@${data.host ?? ''}`}</code>.
        </p>
      </section>

      <section class="ui-panel" aria-labelledby="ssh-add-h">
        <h2 id="ssh-add-h">Add a key</h2>
        <ReviewPanel req={add} applyLabel="Add key">
          <form
            class="ui-form"
            aria-label="Add a key"
            onSubmit={(e) => {
              e.preventDefault();
              add.start({ key });
            }}
          >
            <Field id="ssh-key" label="Public key">
              <textarea
                id="ssh-key"
                class="as-key"
                required
                spellcheck={false}
                aria-describedby="ssh-key-hint"
                value={key}
                onInput={(e) => setKey(e.currentTarget.value)}
              />
              <small class="ui-hint" id="ssh-key-hint">
                The contents of a public key file (for example ~/.ssh/id_ed25519.pub). RSA keys must
                have at least 2048 bits.
              </small>
            </Field>
            <div class="ui-actions">
              <button type="submit" class="primary" disabled={add.busy}>
                Add
              </button>
            </div>
          </form>
        </ReviewPanel>
      </section>
    </>
  );
}
