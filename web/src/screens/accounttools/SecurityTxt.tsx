// security.txt: the state of each domain's file and a form that writes a new
// one through review-then-apply.
import { useState } from 'preact/hooks';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import {
  expiresText,
  securityTxtBody,
  securityTxtForm,
  stateTone,
  type SecurityTxtForm,
  type SecurityTxtStatus,
} from './logic';
import { Field } from '../../ui/field';
import { Table } from '../../ui/table';
import './accounttools.css';

const PATH = '/api/user/security-txt';

export function StateBadge(props: { state: string }) {
  const tone = stateTone(props.state);
  return <span class={tone === 'plain' ? 'at-badge' : `at-badge at-${tone}`}>{props.state}</span>;
}

export function SecurityTxtScreen(_props: { params?: Record<string, string> }) {
  const list = useLoader<{ domains?: SecurityTxtStatus[]; default_contact?: string }>(PATH);
  const [editing, setEditing] = useState<string | null>(null);
  const [form, setForm] = useState<SecurityTxtForm>({ contacts: '', languages: 'en', policy: '', days: '365' });
  const req = useChangeRequest(PATH, () => {
    setEditing(null);
    list.reload();
  });
  const domains = list.data?.domains ?? [];
  const first = domains[0]?.domain ?? 'example.com';

  const open = (s: SecurityTxtStatus) => {
    req.cancel();
    setForm(securityTxtForm(s, list.data?.default_contact ?? ''));
    setEditing(s.domain);
  };
  const set = (k: keyof SecurityTxtForm) => (e: Event) =>
    setForm({ ...form, [k]: (e.currentTarget as HTMLInputElement).value });

  return (
    <>
      <PageHeader
        title="security.txt"
        subtitle={`A contact file for security researchers (RFC 9116), served at https://${first}/.well-known/security.txt.`}
      />
      <ReadOnlyBanner />
      {editing === null && <ReviewPanel req={req} />}
      {list.loading ? (
        <Loading />
      ) : list.error ? (
        <LoadError error={list.error} />
      ) : domains.length === 0 ? (
        <EmptyState>This account has no domains.</EmptyState>
      ) : (
        <section class="ui-panel">
          <Table>
            <thead>
              <tr>
                <th scope="col">Domain</th>
                <th scope="col">State</th>
                <th scope="col">Contact</th>
                <th scope="col">Expires</th>
                <th scope="col">
                  <span class="visually-hidden">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {domains.map((s) => (
                <tr key={s.domain}>
                  <td>{s.domain}</td>
                  <td>
                    <StateBadge state={s.state} />
                    {s.problem && <span class="at-problem">{s.problem}</span>}
                  </td>
                  <td class="ui-value">{(s.file?.contact ?? []).join(', ')}</td>
                  <td>{expiresText(s.file?.expires)}</td>
                  <td>
                    <button
                      type="button"
                      aria-label={(s.state === 'missing' ? 'Create security.txt for ' : 'Edit security.txt of ') + s.domain}
                      onClick={() => open(s)}
                    >
                      {s.state === 'missing' ? 'Create' : 'Edit'}
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </Table>
        </section>
      )}
      {editing !== null && (
        <section class="ui-panel" aria-labelledby="sectxt-form-h">
          <h2 id="sectxt-form-h">{`security.txt for ${editing}`}</h2>
          <ReviewPanel req={req} applyLabel="Write security.txt">
            <form
              class="ui-form"
              aria-label="security.txt"
              onSubmit={(e) => {
                e.preventDefault();
                req.start(securityTxtBody(editing, form));
              }}
            >
              <Field id="sectxt-contacts" label="Contacts, one per line (e-mail, https:// or tel:)">
                <textarea id="sectxt-contacts" rows={3} required value={form.contacts} onInput={set('contacts')} />
              </Field>
              <Field id="sectxt-langs" label="Preferred languages">
                <input id="sectxt-langs" type="text" value={form.languages} onInput={set('languages')} />
              </Field>
              <Field id="sectxt-policy" label="Policy URL (optional)">
                <input id="sectxt-policy" type="url" value={form.policy} onInput={set('policy')} />
              </Field>
              <Field id="sectxt-days" label="Valid for (days, max 366)">
                <input id="sectxt-days" type="number" min={1} max={366} value={form.days} onInput={set('days')} />
              </Field>
              <div class="ui-actions">
                <button type="submit" class="primary" disabled={req.busy}>
                  Preview
                </button>
                <button type="button" onClick={() => setEditing(null)}>
                  Cancel
                </button>
              </div>
            </form>
          </ReviewPanel>
        </section>
      )}
    </>
  );
}
