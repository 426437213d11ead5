// The "Mailboxes" tab: the domain's mailboxes with their usage and limits,
// the create form, and the edit panel of one mailbox.
import { useEffect, useRef, useState } from 'preact/hooks';
import { ReviewPanel } from '../../ui/review';
import { EmptyState } from '../../ui/page';
import { PasswordField } from '../../ui/password-field';
import { ReviewSubmit } from '../../ui/review';
import type { MailRequests } from './EmailAccounts';
import {
  createBody,
  limitsBody,
  limitsForm,
  NEW_MAILBOX,
  quotaText,
  sendLimitLabel,
  sendLimitText,
  usageText,
  type CreateForm,
  type LimitsForm,
  type MailAccount,
  type MailListing,
} from './logic';
import { Field } from '../../ui/field';
import { Table } from '../../ui/table';

export function Mailboxes(props: { domain: string; listing: MailListing; reqs: MailRequests }) {
  const { domain, listing, reqs } = props;
  const accounts = listing.accounts ?? [];
  const [editing, setEditing] = useState<MailAccount | null>(null);

  const openEdit = (a: MailAccount) => {
    reqs.password.cancel();
    reqs.password.clearDone();
    reqs.quota.cancel();
    reqs.quota.clearDone();
    setEditing(a);
  };
  // The panel closes once either of its changes is applied; the note of
  // the applied change then shows above the list.
  const closedDone = editing === null ? [reqs.password, reqs.quota].find((r) => r.done !== null) : undefined;

  return (
    <>
      <section class="ui-panel" aria-labelledby="mail-boxes-h">
        <h2 id="mail-boxes-h">Mailboxes</h2>
        <ReviewPanel req={reqs.del} applyLabel="Delete mailbox and all its mail" />
        {closedDone && <ReviewPanel req={closedDone} />}
        {accounts.length === 0 ? (
          <EmptyState>No mailboxes on {domain}.</EmptyState>
        ) : (
          <Table>
            <thead>
              <tr>
                <th scope="col">Address</th>
                <th scope="col">Usage</th>
                <th scope="col">Quota</th>
                <th scope="col">Daily send limit</th>
                <th scope="col">
                  <span class="visually-hidden">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {accounts.map((a, i) => (
                <tr key={`${i}-${a.name}`}>
                  <td>
                    {a.address ?? `${a.name}@${domain}`}
                    {a.system && <span class="ui-badge">system account</span>}
                  </td>
                  <td>{usageText(a)}</td>
                  <td>{quotaText(a)}</td>
                  <td>{sendLimitText(a.send_limit)}</td>
                  <td class="mail-row-actions">
                    {!a.system && (
                      <>
                        <button type="button" aria-label={'Edit ' + (a.address ?? `${a.name}@${domain}`)} onClick={() => openEdit(a)}>
                          Edit
                        </button>
                        <button
                          type="button"
                          aria-label={'Delete ' + (a.address ?? `${a.name}@${domain}`)}
                          disabled={reqs.del.busy}
                          onClick={() => reqs.del.startAt(a.name, {})}
                        >
                          Delete
                        </button>
                      </>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </Table>
        )}
      </section>
      {editing ? (
        <EditPanel
          key={editing.name}
          domain={domain}
          account={editing}
          listing={listing}
          reqs={reqs}
          onClose={() => setEditing(null)}
        />
      ) : (
        <CreatePanel domain={domain} listing={listing} req={reqs.create} />
      )}
    </>
  );
}

/** Runs `fn` each time the request gets a new applied reply while mounted. */
function useAfterApply(req: MailRequests['create'], fn: () => void) {
  const seen = useRef(req.done);
  useEffect(() => {
    if (req.done === seen.current) return;
    seen.current = req.done;
    if (req.done !== null) fn();
  }, [req.done]);
}

function CreatePanel(props: { domain: string; listing: MailListing; req: MailRequests['create'] }) {
  const { domain, listing, req } = props;
  const [form, setForm] = useState<CreateForm>(NEW_MAILBOX);
  const set = (changes: Partial<CreateForm>) => setForm({ ...form, ...changes });
  // The form starts afresh once a creation is applied.
  useAfterApply(req, () => setForm(NEW_MAILBOX));

  const submit = (e: Event) => {
    e.preventDefault();
    req.start(createBody(form));
  };
  return (
    <section class="ui-panel" aria-labelledby="mail-create-h">
      <h2 id="mail-create-h">Create mailbox</h2>
      <ReviewPanel req={req} applyLabel="Create mailbox">
        <form class="ui-form" onSubmit={submit}>
          <Field id="mail-new-name" label="Name">
            <div class="mail-address">
              <input
                id="mail-new-name"
                type="text"
                required
                autocomplete="off"
                spellcheck={false}
                value={form.name}
                onInput={(e) => set({ name: e.currentTarget.value })}
              />
              <span>@{domain}</span>
            </div>
          </Field>
          <PasswordField
            label="Password"
            value={form.password}
            policy={listing.policy}
            onInput={(password) => set({ password })}
          />
          <LimitFields idPrefix="mail-new" form={form} maxSend={listing.max_send} onChange={set} />
          <ReviewSubmit disabled={req.busy} />
        </form>
      </ReviewPanel>
    </section>
  );
}

function LimitFields(props: {
  idPrefix: string;
  form: LimitsForm;
  maxSend: number | undefined;
  onChange(changes: Partial<LimitsForm>): void;
}) {
  const id = (k: string) => props.idPrefix + '-' + k;
  return (
    <>
      <Field id={id('quota')} label="Quota (MB, 0 = unlimited)">
        <input
          id={id('quota')}
          type="number"
          min={0}
          step={1}
          value={props.form.quota}
          onInput={(e) => props.onChange({ quota: e.currentTarget.value })}
        />
      </Field>
      <Field id={id('send')} label={sendLimitLabel(props.maxSend)}>
        <input
          id={id('send')}
          type="number"
          min={-1}
          step={1}
          max={props.maxSend && props.maxSend > 0 ? props.maxSend : undefined}
          value={props.form.sendLimit}
          onInput={(e) => props.onChange({ sendLimit: e.currentTarget.value })}
        />
      </Field>
    </>
  );
}

function EditPanel(props: {
  domain: string;
  account: MailAccount;
  listing: MailListing;
  reqs: MailRequests;
  onClose(): void;
}) {
  const { domain, account, listing, reqs } = props;
  const [password, setPassword] = useState('');
  const [limits, setLimits] = useState<LimitsForm>(() => limitsForm(account));
  // Either change, once applied, closes the panel.
  useAfterApply(reqs.password, props.onClose);
  useAfterApply(reqs.quota, props.onClose);

  const address = `${account.name}@${domain}`;
  return (
    <section class="ui-panel" aria-labelledby="mail-edit-h">
      <div class="mail-panel-head">
        <h2 id="mail-edit-h">{address}</h2>
        <button type="button" onClick={() => props.onClose()}>
          Close
        </button>
      </div>
      <div class="ui-grid">
        <div>
          <h3>New password</h3>
          <ReviewPanel req={reqs.password} applyLabel="Change password">
            <form
              class="ui-form"
              onSubmit={(e) => {
                e.preventDefault();
                reqs.password.startAt(account.name, { password });
              }}
            >
              <PasswordField label="New password" value={password} policy={listing.policy} onInput={setPassword} />
              <ReviewSubmit disabled={reqs.password.busy} />
            </form>
          </ReviewPanel>
        </div>
        <div>
          <h3>Limits</h3>
          <ReviewPanel req={reqs.quota} applyLabel="Save limits">
            <form
              class="ui-form"
              onSubmit={(e) => {
                e.preventDefault();
                reqs.quota.startAt(account.name, limitsBody(account.name, limits));
              }}
            >
              <LimitFields
                idPrefix="mail-edit"
                form={limits}
                maxSend={listing.max_send}
                onChange={(c) => setLimits({ ...limits, ...c })}
              />
              <ReviewSubmit disabled={reqs.quota.busy} />
            </form>
          </ReviewPanel>
        </div>
      </div>
    </section>
  );
}
