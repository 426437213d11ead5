// Autoresponders: the automatic replies of one of the account's domains,
// created, changed and deleted through review and apply.
import { ReviewPanel } from '../../ui/review';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { DomainSelect } from '../../ui/domain-choice';
import { ReviewSubmit } from '../../ui/review';
import {
  autoresponderBody,
  autoresponderForm,
  autoresponderSubtitle,
  ccText,
  formatText,
  NEW_AUTORESPONDER,
  subjectText,
  type Autoresponder,
  type AutoresponderListing,
} from './extrasLogic';
import { ReplyFieldset } from './ReplyFieldset';
import { useDomainListing } from './useDomainListing';
import { EditDeleteCell, useItemEditor } from './useItemEditor';
import { Field } from '../../ui/field';
import { Table } from '../../ui/table';
import './mail.css';
import './mailextras.css';

export function AutorespondersScreen(_props: { params?: Record<string, string> }) {
  const { domains, domain, setDomain, base, listing, data } =
    useDomainListing<AutoresponderListing>('/autoresponders');
  // editing: null for a new autoresponder, else the name being edited.
  const { editing, form, setForm, reset, save, del, edit } = useItemEditor<Autoresponder>(
    domain,
    base,
    listing.reload,
    NEW_AUTORESPONDER,
  );

  const items = data?.autoresponders ?? [];
  const set = (c: Partial<Autoresponder>) => setForm({ ...form, ...c });

  return (
    <>
      <PageHeader
        title="Autoresponders"
        subtitle={data ? autoresponderSubtitle(data) : undefined}
        actions={<DomainSelect domains={domains} domain={domain} onChange={setDomain} />}
      />
      <ReadOnlyBanner />
      {domain === null ? (
        <EmptyState>This account has no domains.</EmptyState>
      ) : listing.loading && !data ? (
        <Loading />
      ) : listing.error ? (
        <LoadError error={listing.error} />
      ) : data ? (
        <>
          <section class="ui-panel" aria-labelledby="mx-ar-h">
            <h2 id="mx-ar-h">Autoresponders</h2>
            <ReviewPanel req={del} applyLabel="Delete autoresponder" />
            {items.length === 0 ? (
              <EmptyState>No autoresponders on {domain}.</EmptyState>
            ) : (
              <Table>
                <thead>
                  <tr>
                    <th scope="col">Address</th>
                    <th scope="col">Subject</th>
                    <th scope="col">Copy to</th>
                    <th scope="col">Format</th>
                    <th scope="col">
                      <span class="visually-hidden">Actions</span>
                    </th>
                  </tr>
                </thead>
                <tbody>
                  {items.map((a, i) => (
                    <tr key={`${i}-${a.name}`}>
                      <td>{`${a.name}@${domain}`}</td>
                      <td class="ui-value">{subjectText(a)}</td>
                      <td class="ui-value">{ccText(a)}</td>
                      <td>{formatText(a)}</td>
                      <EditDeleteCell
                        del={del}
                        name={a.name ?? ''}
                        label={`autoresponder ${a.name}@${domain}`}
                        onEdit={() => edit(a.name ?? '', autoresponderForm(a))}
                      />
                    </tr>
                  ))}
                </tbody>
              </Table>
            )}
          </section>
          <section class="ui-panel" aria-labelledby="mx-ar-form-h">
            <h2 id="mx-ar-form-h">{editing === null ? 'New autoresponder' : `Edit ${editing}@${domain}`}</h2>
            <ReviewPanel req={save} applyLabel={editing === null ? 'Create autoresponder' : 'Save autoresponder'}>
              <form
                class="ui-form"
                aria-label="Autoresponder"
                onSubmit={(e) => {
                  e.preventDefault();
                  save.start(autoresponderBody(form));
                }}
              >
                <Field id="mx-ar-name" label="Name">
                  <div class="mail-address">
                    <input
                      id="mx-ar-name"
                      type="text"
                      required
                      autocomplete="off"
                      spellcheck={false}
                      readOnly={editing !== null}
                      value={form.name}
                      aria-describedby="mx-ar-name-hint"
                      onInput={(e) => set({ name: e.currentTarget.value })}
                    />
                    <span>@{domain}</span>
                  </div>
                  <small class="ui-hint" id="mx-ar-name-hint">
                    The address may also be a mailbox or forwarder; its mail is still delivered.
                  </small>
                </Field>
                <Field id="mx-ar-cc" label="Send a copy of each reply to (optional)">
                  <input
                    id="mx-ar-cc"
                    type="text"
                    autocomplete="off"
                    spellcheck={false}
                    value={form.cc}
                    onInput={(e) => set({ cc: e.currentTarget.value })}
                  />
                </Field>
                <ReplyFieldset idPrefix="mx-ar" value={form} onChange={set} />
                <div class="mail-inline">
                  <ReviewSubmit disabled={save.busy} />
                  {editing !== null && (
                    <button type="button" onClick={reset}>
                      Cancel edit
                    </button>
                  )}
                </div>
              </form>
            </ReviewPanel>
          </section>
        </>
      ) : null}
    </>
  );
}
