// The "Databases" tab: the account's databases with their users, export,
// import and delete, the privileges editor and the create form.
import { useEffect, useId, useRef, useState } from 'preact/hooks';
import { fmtNumber } from '../../format';
import { errorText } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { EmptyState } from '../../ui/page';
import { PasswordField } from '../../ui/password-field';
import { ReviewSubmit } from '../../ui/review';
import {
  atLimit,
  createDBBody,
  exportUrl,
  grantBadge,
  grantTicks,
  IMPORT_ACCEPT,
  importDump,
  importQuestion,
  NEW_DATABASE,
  orderedPrivileges,
  type CreateDBForm,
  type Database,
  type DBGrant,
  type MySQLOverview,
} from './logic';
import type { Editor, MySQLRequests } from './MySQL';
import { Field } from '../../ui/field';
import { Table } from '../../ui/table';

export function DatabasesTab(props: {
  overview: MySQLOverview;
  reqs: MySQLRequests;
  editor: Editor;
  open(e: Editor): void;
  reload(): void;
}) {
  const { overview, reqs, editor } = props;
  const dbs = overview.databases ?? [];
  // The note of an applied privileges change shows once its editor closed.
  const closedDone = editor === null && reqs.privs.done !== null ? reqs.privs : null;
  return (
    <>
      <section class="ui-panel" aria-labelledby="db-list-h">
        <h2 id="db-list-h">Databases</h2>
        <ReviewPanel req={reqs.deleteDB} applyLabel="Delete database" />
        {closedDone && <ReviewPanel req={closedDone} />}
        {dbs.length === 0 ? (
          <EmptyState>No databases yet.</EmptyState>
        ) : (
          <Table>
            <thead>
              <tr>
                <th scope="col">Database</th>
                <th scope="col">Size (bytes)</th>
                <th scope="col">Tables</th>
                <th scope="col">Users with access</th>
                <th scope="col">
                  <span class="visually-hidden">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {dbs.map((d) => (
                <DatabaseRow key={d.name} db={d} reqs={reqs} open={props.open} reload={props.reload} />
              ))}
            </tbody>
          </Table>
        )}
      </section>
      {editor?.kind === 'privs' ? (
        <PrivilegesEditor
          key={editor.db + ' ' + editor.grant.user + '@' + editor.grant.host}
          db={editor.db}
          grant={editor.grant}
          all={overview.privileges ?? []}
          req={reqs.privs}
          onClose={() => props.open(null)}
        />
      ) : (
        <CreateDatabase overview={overview} req={reqs.createDB} />
      )}
    </>
  );
}

function DatabaseRow(props: { db: Database; reqs: MySQLRequests; open(e: Editor): void; reload(): void }) {
  const { db, reqs } = props;
  const importId = useId();
  const [status, setStatus] = useState('');
  const grants = db.users ?? [];

  const onFile = (e: Event) => {
    const input = e.currentTarget as HTMLInputElement;
    const file = input.files?.[0];
    if (!file) return;
    if (!window.confirm(importQuestion(file.name, db.name))) {
      input.value = '';
      return;
    }
    setStatus('Importing…');
    importDump(db.name, file).then(
      () => {
        setStatus('Imported.');
        props.reload();
      },
      (err) => setStatus(errorText(err) || 'Import failed.'),
    );
    input.value = '';
  };

  return (
    <tr>
      <td>{db.name}</td>
      <td>{fmtNumber(db.size_bytes ?? 0)}</td>
      <td>{fmtNumber(db.tables ?? 0)}</td>
      <td>
        {grants.length === 0
          ? 'none'
          : grants.map((g) => (
              <button
                key={g.user + '@' + g.host}
                type="button"
                class="db-grant"
                onClick={() => props.open({ kind: 'privs', db: db.name, grant: g })}
              >
                {g.user}@{g.host} <span class="ui-badge">{grantBadge(g)}</span>
              </button>
            ))}
      </td>
      <td class="mail-row-actions">
        <a
          class="db-button"
          href={exportUrl(db.name)}
          download={db.name + '.sql.gz'}
          aria-label={'Export ' + db.name}
        >
          Export
        </a>
        <span class="db-upload">
          <input
            id={importId}
            type="file"
            class="visually-hidden"
            accept={IMPORT_ACCEPT}
            aria-label={'Import into ' + db.name}
            onChange={onFile}
          />
          <label for={importId} class="db-button">
            Import
          </label>
        </span>
        <button
          type="button"
          aria-label={'Delete database ' + db.name}
          disabled={reqs.deleteDB.busy}
          onClick={() => reqs.deleteDB.startAt(db.name, {})}
        >
          Delete
        </button>
        {status && (
          <span class="db-status" role="status">
            {status}
          </span>
        )}
      </td>
    </tr>
  );
}

function PrivilegesEditor(props: {
  db: string;
  grant: DBGrant;
  all: string[];
  req: MySQLRequests['privs'];
  onClose(): void;
}) {
  const { db, grant, all, req } = props;
  const [ticked, setTicked] = useState<Set<string>>(() => grantTicks(all, grant));
  const id = useId();
  const toggle = (p: string, on: boolean) => {
    const next = new Set(ticked);
    if (on) next.add(p);
    else next.delete(p);
    setTicked(next);
  };
  return (
    <section class="ui-panel" aria-labelledby={id + '-h'}>
      <div class="mail-panel-head">
        <h2 id={id + '-h'}>
          Privileges of {grant.user} on {db}
        </h2>
        <button type="button" onClick={() => props.onClose()}>
          Close
        </button>
      </div>
      <ReviewPanel req={req} applyLabel="Save privileges">
        <form
          class="ui-form"
          onSubmit={(e) => {
            e.preventDefault();
            req.start({ privileges: orderedPrivileges(all, ticked) });
          }}
        >
          <div class="db-privs">
            {all.map((p) => (
              <span class="ui-check" key={p}>
                <input
                  id={id + '-' + p}
                  type="checkbox"
                  checked={ticked.has(p)}
                  onChange={(e) => toggle(p, e.currentTarget.checked)}
                />
                <label for={id + '-' + p}>{p}</label>
              </span>
            ))}
          </div>
          <div class="ui-actions">
            <button type="button" onClick={() => setTicked(new Set(all))}>
              All
            </button>
            <button type="button" onClick={() => setTicked(new Set())}>
              None
            </button>
          </div>
          <ReviewSubmit disabled={req.busy} />
        </form>
      </ReviewPanel>
    </section>
  );
}

function CreateDatabase(props: { overview: MySQLOverview; req: MySQLRequests['createDB'] }) {
  const { overview, req } = props;
  const users = overview.users ?? [];
  const prefix = overview.prefix ?? '';
  const full = atLimit(overview);
  const id = useId();
  const [form, setForm] = useState<CreateDBForm>(() => ({ ...NEW_DATABASE, existing: users[0]?.name ?? '' }));
  const set = (changes: Partial<CreateDBForm>) => setForm({ ...form, ...changes });
  const policy = { MinLength: overview.policy?.min_length ?? 6, Difficult: false };
  useAfterApply(req, () => setForm({ ...NEW_DATABASE, existing: users[0]?.name ?? '' }));

  return (
    <section class="ui-panel" aria-labelledby={id + '-h'}>
      <h2 id={id + '-h'}>Create database</h2>
      <ReviewPanel req={req} applyLabel="Create database">
        <form
          class="ui-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (!full) req.start(createDBBody(form));
          }}
        >
          {full && (
            <p class="ui-note" role="status">
              You have reached the database limit for this account.
            </p>
          )}
          <Field id={id + '-name'} label="Database name">
            <div class="mail-address">
              <span>{prefix}</span>
              <input
                id={id + '-name'}
                type="text"
                required
                maxLength={16}
                autocomplete="off"
                spellcheck={false}
                value={form.name}
                onInput={(e) => set({ name: e.currentTarget.value })}
              />
            </div>
          </Field>
          <fieldset class="db-mode">
            <legend>Database user</legend>
            <span class="ui-check">
              <input
                id={id + '-new'}
                type="radio"
                name={id + '-mode'}
                checked={form.mode === 'new'}
                onChange={() => set({ mode: 'new' })}
              />
              <label for={id + '-new'}>Create a new user with full access</label>
            </span>
            {users.length > 0 && (
              <span class="ui-check">
                <input
                  id={id + '-existing'}
                  type="radio"
                  name={id + '-mode'}
                  checked={form.mode === 'existing'}
                  onChange={() => set({ mode: 'existing' })}
                />
                <label for={id + '-existing'}>Give full access to an existing user</label>
              </span>
            )}
            <span class="ui-check">
              <input
                id={id + '-none'}
                type="radio"
                name={id + '-mode'}
                checked={form.mode === 'none'}
                onChange={() => set({ mode: 'none' })}
              />
              <label for={id + '-none'}>No user for now</label>
            </span>
          </fieldset>
          {form.mode === 'new' && (
            <>
              <Field id={id + '-user'} label="User name">
                <div class="mail-address">
                  <span>{prefix}</span>
                  <input
                    id={id + '-user'}
                    type="text"
                    maxLength={16}
                    autocomplete="off"
                    spellcheck={false}
                    placeholder={form.name}
                    value={form.user}
                    onInput={(e) => set({ user: e.currentTarget.value })}
                  />
                </div>
              </Field>
              <PasswordField
                label="Password"
                value={form.password}
                length={16}
                policy={policy}
                onInput={(password) => set({ password })}
              />
            </>
          )}
          {form.mode === 'existing' && users.length > 0 && (
            <Field id={id + '-pick'} label="Existing user">
              <select id={id + '-pick'} value={form.existing} onChange={(e) => set({ existing: e.currentTarget.value })}>
                {users.map((u) => (
                  <option key={u.name} value={u.name}>
                    {u.name}
                  </option>
                ))}
              </select>
            </Field>
          )}
          <ReviewSubmit disabled={req.busy || full} />
        </form>
      </ReviewPanel>
    </section>
  );
}

/** Runs `fn` each time the request gets a new applied reply while mounted. */
export function useAfterApply(req: MySQLRequests['createDB'], fn: () => void) {
  const seen = useRef(req.done);
  useEffect(() => {
    if (req.done === seen.current) return;
    seen.current = req.done;
    if (req.done !== null) fn();
  }, [req.done]);
}
