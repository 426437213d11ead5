// Login keys: named secrets that scripts use as the password with HTTP
// Basic authentication. A new key is shown once and kept only in this
// screen's state.
import { useState } from 'preact/hooks';
import { apiPost } from '../../api/client';
import { fmtDateTime } from '../../format';
import { useLoader } from '../../loader';
import { errorText, useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { useSession } from '../../session/store';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { Table } from '../../ui/table';
import { Check, Field } from '../../ui/field';
import './security.css';

export interface LoginKeyRow {
  name: string;
  created?: string;
  expiry?: string;
  client_read_only?: boolean;
  commands?: string[];
  ips?: string[];
}

/** The parts of a list typed into one field: split at commas and white space. */
export function splitList(text: string): string[] {
  return text.split(/[\s,]+/).filter((s) => s !== '');
}

/** Unix seconds of a datetime-local value, read in the browser's zone; 0 when empty. */
export function localToUnix(value: string): number {
  if (value.trim() === '') return 0;
  const t = new Date(value).getTime();
  return Number.isNaN(t) ? 0 : Math.floor(t / 1000);
}

function joined(list: string[] | undefined, none: string): string {
  return list && list.length > 0 ? list.join(', ') : none;
}

export function LoginKeysScreen(_props: { params?: Record<string, string> }) {
  const { state } = useSession();
  const acting = !!state?.session.login_as;
  const writes = state?.session.writes_enabled ?? true;
  const list = useLoader<{ keys: LoginKeyRow[] }>('/api/login-keys/keys');
  const del = useChangeRequest('/api/login-keys/keys/__name__/delete', () => list.reload());

  const [name, setName] = useState('');
  const [password, setPassword] = useState('');
  const [expires, setExpires] = useState('');
  const [ips, setIps] = useState('');
  const [commands, setCommands] = useState('');
  const [readOnly, setReadOnly] = useState(true);
  const [allowHtm, setAllowHtm] = useState(false);
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState('');
  const [created, setCreated] = useState<{ name: string; key: string } | null>(null);

  const create = async (e: Event) => {
    e.preventDefault();
    setCreating(true);
    setCreateError('');
    const keyName = name.trim();
    try {
      const reply = await apiPost<{ key?: string }>('/api/login-keys/keys', {
        name: keyName,
        password: acting ? '' : password,
        expiry: localToUnix(expires),
        client_read_only: readOnly,
        allow_htm: allowHtm,
        commands: splitList(commands),
        ips: splitList(ips),
        max_uses: 0,
        notify: false,
      });
      setCreated({ name: keyName, key: String(reply?.key ?? '') });
      setName('');
      setPassword('');
      list.reload();
    } catch (err) {
      setCreateError(errorText(err));
    } finally {
      setCreating(false);
    }
  };

  const selectAll = (e: Event) => {
    const sel = window.getSelection();
    if (!sel) return;
    sel.selectAllChildren(e.currentTarget as Node);
  };

  const keys = list.data?.keys ?? [];
  return (
    <>
      <PageHeader
        title="Login keys"
        subtitle="Keys for scripts and billing systems. A key is used as the password with HTTP Basic authentication; its value is shown once, when it is created."
      />
      <ReadOnlyBanner />

      {created && (
        <div class="sec-secret" role="status">
          <p>{`Key ${created.name} created. Copy it now — it will not be shown again:`}</p>
          <pre class="sec-secret-value" onClick={selectAll}>
            {created.key}
          </pre>
          <button type="button" onClick={() => setCreated(null)}>
            I have copied it
          </button>
        </div>
      )}

      <section class="ui-panel">
        <ReviewPanel req={del} applyLabel="Delete key" />
        {list.loading && !list.data ? (
          <Loading />
        ) : list.error && !list.data ? (
          <LoadError error={list.error} />
        ) : keys.length === 0 ? (
          <EmptyState>No login keys.</EmptyState>
        ) : (
          <Table>
            <thead>
              <tr>
                <th>Name</th>
                <th>Created</th>
                <th>Expires</th>
                <th>Access</th>
                <th>Commands</th>
                <th>IPs</th>
                <th>
                  <span class="visually-hidden">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {keys.map((k) => (
                <tr key={k.name}>
                  <td>
                    <code>{k.name}</code>
                  </td>
                  <td>{fmtDateTime(k.created)}</td>
                  <td>{k.expiry ? fmtDateTime(k.expiry) : 'never'}</td>
                  <td>{k.client_read_only ? 'read only' : 'read/write'}</td>
                  <td>{joined(k.commands, 'all')}</td>
                  <td>{joined(k.ips, 'any')}</td>
                  <td>
                    <button
                      type="button"
                      aria-label={'Delete ' + k.name}
                      disabled={del.busy}
                      onClick={() => del.startAt(k.name, {})}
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

      <section class="ui-panel">
        <h2>Create key</h2>
        {createError && (
          <p class="sec-error" role="alert">
            {createError}
          </p>
        )}
        <form class="ui-form" onSubmit={create}>
          <Field id="lk-name" label="Name">
            <input
              id="lk-name"
              type="text"
              required
              autocomplete="off"
              spellcheck={false}
              value={name}
              onInput={(e) => setName(e.currentTarget.value)}
            />
            <small class="ui-hint">A letter or digit, then up to 31 letters, digits, "_" or "-".</small>
          </Field>
          {!acting && (
            <Field id="lk-password" label="Your current password (to confirm)">
              <input
                id="lk-password"
                type="password"
                autocomplete="current-password"
                value={password}
                onInput={(e) => setPassword(e.currentTarget.value)}
              />
            </Field>
          )}
          <Field id="lk-expiry" label="Expires (leave empty for never)">
            <input
              id="lk-expiry"
              type="datetime-local"
              value={expires}
              onInput={(e) => setExpires(e.currentTarget.value)}
            />
          </Field>
          <Field id="lk-ips" label="Allowed IPs or CIDRs (empty = any)">
            <input id="lk-ips" type="text" value={ips} onInput={(e) => setIps(e.currentTarget.value)} />
          </Field>
          <Field id="lk-commands" label="Allowed commands (empty = all), e.g. CMD_API_SHOW_USERS">
            <input
              id="lk-commands"
              type="text"
              spellcheck={false}
              value={commands}
              onInput={(e) => setCommands(e.currentTarget.value)}
            />
          </Field>
          <Check
            id="lk-readonly"
            label="Read only (GET requests only)"
            checked={readOnly}
            onChange={(on) => setReadOnly(on)}
          />
          <Check
            id="lk-htm"
            label="Allow panel pages (not just the API)"
            checked={allowHtm}
            onChange={(on) => setAllowHtm(on)}
          />
          <div class="ui-actions">
            <button
              type="submit"
              class="primary"
              disabled={creating || !writes}
              title={writes ? undefined : 'Writes are disabled'}
            >
              {creating ? 'Creating…' : 'Create key'}
            </button>
          </div>
        </form>
      </section>
    </>
  );
}
