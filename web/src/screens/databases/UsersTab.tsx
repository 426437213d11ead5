// The "Database users" tab: the account's database users with their hosts
// and databases, the password and hosts editors, delete and the create form.
import { useId, useState } from 'preact/hooks';
import { ReviewPanel } from '../../ui/review';
import { EmptyState } from '../../ui/page';
import { PasswordField } from '../../ui/password-field';
import { ReviewSubmit } from '../../ui/review';
import { useAfterApply } from './DatabasesTab';
import { createUserBody, splitHosts, type DBUser, type MySQLOverview } from './logic';
import type { Editor, MySQLRequests } from './MySQL';
import { Field } from '../../ui/field';
import { Table } from '../../ui/table';

const HOSTS_HINT =
  'Comma separated, such as localhost, 10.0.0.% or %. "localhost" is the web server itself and "%" anywhere, reachable only where the firewall opens port 3306.';

export function UsersTab(props: {
  overview: MySQLOverview;
  reqs: MySQLRequests;
  editor: Editor;
  open(e: Editor): void;
}) {
  const { overview, reqs, editor } = props;
  const users = overview.users ?? [];
  const policy = { MinLength: overview.policy?.min_length ?? 6, Difficult: false };
  const closedDone =
    editor === null ? [reqs.password, reqs.hosts].find((r) => r.done !== null) : undefined;
  const editing = editor && editor.kind !== 'privs' ? users.find((u) => u.name === editor.user) : undefined;
  return (
    <>
      <section class="ui-panel" aria-labelledby="db-users-h">
        <h2 id="db-users-h">Database users</h2>
        <ReviewPanel req={reqs.deleteUser} applyLabel="Delete user" />
        {closedDone && <ReviewPanel req={closedDone} />}
        {users.length === 0 ? (
          <EmptyState>No database users yet.</EmptyState>
        ) : (
          <Table>
            <thead>
              <tr>
                <th scope="col">User</th>
                <th scope="col">Hosts</th>
                <th scope="col">Databases</th>
                <th scope="col">
                  <span class="visually-hidden">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {users.map((u) => (
                <tr key={u.name}>
                  <td>{u.name}</td>
                  <td>{(u.hosts ?? []).join(', ')}</td>
                  <td>{(u.databases ?? []).length ? (u.databases ?? []).join(', ') : 'none'}</td>
                  <td class="mail-row-actions">
                    <button
                      type="button"
                      aria-label={'Password of ' + u.name}
                      onClick={() => props.open({ kind: 'password', user: u.name })}
                    >
                      Password
                    </button>
                    <button
                      type="button"
                      aria-label={'Hosts of ' + u.name}
                      onClick={() => props.open({ kind: 'hosts', user: u.name })}
                    >
                      Hosts
                    </button>
                    <button
                      type="button"
                      aria-label={'Delete database user ' + u.name}
                      disabled={reqs.deleteUser.busy}
                      onClick={() => reqs.deleteUser.startAt(u.name, {})}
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
      {editing && editor?.kind === 'password' ? (
        <PasswordEditor key={'p' + editing.name} user={editing} req={reqs.password} policy={policy} onClose={() => props.open(null)} />
      ) : editing && editor?.kind === 'hosts' ? (
        <HostsEditor key={'h' + editing.name} user={editing} req={reqs.hosts} onClose={() => props.open(null)} />
      ) : (
        <CreateUser overview={overview} req={reqs.createUser} policy={policy} />
      )}
    </>
  );
}

function EditorHead(props: { id: string; title: string; onClose(): void }) {
  return (
    <div class="mail-panel-head">
      <h2 id={props.id}>{props.title}</h2>
      <button type="button" onClick={() => props.onClose()}>
        Close
      </button>
    </div>
  );
}

function PasswordEditor(props: {
  user: DBUser;
  req: MySQLRequests['password'];
  policy: { MinLength: number; Difficult: boolean };
  onClose(): void;
}) {
  const { user, req } = props;
  const [password, setPassword] = useState('');
  const id = useId();
  return (
    <section class="ui-panel" aria-labelledby={id}>
      <EditorHead id={id} title={'Password of ' + user.name} onClose={props.onClose} />
      <ReviewPanel req={req} applyLabel="Change password">
        <form
          class="ui-form"
          onSubmit={(e) => {
            e.preventDefault();
            req.startAt(user.name, { password });
          }}
        >
          <PasswordField label="New password" value={password} length={16} policy={props.policy} onInput={setPassword} />
          <ReviewSubmit disabled={req.busy} />
        </form>
      </ReviewPanel>
    </section>
  );
}

function HostsEditor(props: { user: DBUser; req: MySQLRequests['hosts']; onClose(): void }) {
  const { user, req } = props;
  const [hosts, setHosts] = useState((user.hosts ?? []).join(', '));
  const id = useId();
  return (
    <section class="ui-panel" aria-labelledby={id}>
      <EditorHead id={id} title={'Hosts of ' + user.name} onClose={props.onClose} />
      <ReviewPanel req={req} applyLabel="Save hosts">
        <form
          class="ui-form"
          onSubmit={(e) => {
            e.preventDefault();
            req.startAt(user.name, { hosts: splitHosts(hosts) });
          }}
        >
          <HostsField id={id} value={hosts} onInput={setHosts} />
          <ReviewSubmit disabled={req.busy} />
        </form>
      </ReviewPanel>
    </section>
  );
}

function CreateUser(props: {
  overview: MySQLOverview;
  req: MySQLRequests['createUser'];
  policy: { MinLength: number; Difficult: boolean };
}) {
  const { overview, req } = props;
  const id = useId();
  const [name, setName] = useState('');
  const [password, setPassword] = useState('');
  const [hosts, setHosts] = useState('localhost');
  useAfterApply(req, () => {
    setName('');
    setPassword('');
    setHosts('localhost');
  });
  return (
    <section class="ui-panel" aria-labelledby={id + '-h'}>
      <h2 id={id + '-h'}>Create database user</h2>
      <ReviewPanel req={req} applyLabel="Create user">
        <form
          class="ui-form"
          onSubmit={(e) => {
            e.preventDefault();
            req.start(createUserBody(name, password, hosts));
          }}
        >
          <Field id={id + '-name'} label="User name">
            <div class="mail-address">
              <span>{overview.prefix ?? ''}</span>
              <input
                id={id + '-name'}
                type="text"
                required
                maxLength={16}
                autocomplete="off"
                spellcheck={false}
                value={name}
                onInput={(e) => setName(e.currentTarget.value)}
              />
            </div>
          </Field>
          <PasswordField label="Password" value={password} length={16} policy={props.policy} onInput={setPassword} />
          <HostsField id={id} value={hosts} onInput={setHosts} />
          <ReviewSubmit disabled={req.busy} />
        </form>
      </ReviewPanel>
    </section>
  );
}

// The Hosts field of the user forms, with its hint; its ids derive from `id`.
function HostsField(props: { id: string; value: string; onInput(v: string): void }) {
  const { id } = props;
  return (
    <Field id={id + '-hosts'} label="Hosts">
      <input
        id={id + '-hosts'}
        type="text"
        autocomplete="off"
        spellcheck={false}
        aria-describedby={id + '-hint'}
        value={props.value}
        onInput={(e) => props.onInput(e.currentTarget.value)}
      />
      <span class="ui-hint" id={id + '-hint'}>
        {HOSTS_HINT}
      </span>
    </Field>
  );
}
