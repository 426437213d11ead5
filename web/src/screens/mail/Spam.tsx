// Spam filters: SpamAssassin's settings of the account and the delivery
// choice of one of its domains, saved or disabled through review and apply.
import { useState } from 'preact/hooks';
import { firstActive, useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { DomainSelect, useDropOnDomainChange } from '../../ui/domain-choice';
import { ReviewSubmit } from '../../ui/review';
import { spamBody, spamForm, spamSubtitle, type SpamForm, type SpamReply } from './extrasLogic';
import { useDomainListing } from './useDomainListing';
import { Check, Field } from '../../ui/field';
import './mail.css';
import './mailextras.css';

export const SPAM_NOT_ALLOWED = 'Spam filtering is not enabled for this account by your provider.';

const REPORT_MODES = [
  { value: '0', label: 'Only add headers to the message' },
  { value: '1', label: 'Attach the original message to a report' },
  { value: '2', label: 'Attach the original as plain text' },
];

export function SpamScreen(_props: { params?: Record<string, string> }) {
  const { domains, domain, setDomain, base, listing, data } = useDomainListing<SpamReply>('/spam');
  // The form's values, null while it shows the loaded settings.
  const [form, setForm] = useState<SpamForm | null>(null);
  const done = () => {
    setForm(null);
    listing.reload();
  };
  const save = useChangeRequest(base, done);
  const disable = useChangeRequest('/api/user/spamassassin/disable', done);
  useDropOnDomainChange(domain, [save, disable], () => setForm(null));

  const enabled = data?.settings?.enabled === true;
  const allowed = data?.feature === true;
  const f = form ?? spamForm(data?.settings ?? {});
  const set = (c: Partial<SpamForm>) => setForm({ ...f, ...c });
  const active = firstActive([disable]);

  return (
    <>
      <PageHeader
        title="Spam filters"
        subtitle={data ? spamSubtitle(data) : undefined}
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
        <section class="ui-panel" aria-labelledby="mx-spam-h">
          <h2 id="mx-spam-h">SpamAssassin</h2>
          {!allowed && (
            <p class="ui-note" role="status">
              {SPAM_NOT_ALLOWED}
            </p>
          )}
          {active ? (
            <ReviewPanel req={active} applyLabel="Disable spam filtering" />
          ) : (
            <ReviewPanel req={save} applyLabel={enabled ? 'Save settings' : 'Enable spam filtering'}>
              <form
                class="ui-form"
                aria-label="Spam filter settings"
                onSubmit={(e) => {
                  e.preventDefault();
                  if (allowed) save.start(spamBody(f, enabled));
                }}
              >
                <Field id="mx-spam-where" label="What to do with spam">
                  <select id="mx-spam-where" value={f.where} onChange={(e) => set({ where: e.currentTarget.value })}>
                    {(data.where_options ?? []).map((o) => (
                      <option key={o.value} value={o.value}>
                        {o.label}
                      </option>
                    ))}
                  </select>
                </Field>
                <Field id="mx-spam-hits" label="Spam threshold score (lower = stricter; SpamAssassin default 5.0)">
                  <input
                    id="mx-spam-hits"
                    type="number"
                    step={0.1}
                    min={0.1}
                    value={f.required_hits}
                    onInput={(e) => set({ required_hits: e.currentTarget.value })}
                  />
                </Field>
                <div class="mail-inline">
                  <Check
                    id="mx-spam-block"
                    label="Delete outright when the score is at least"
                    checked={f.high_score_block}
                    onChange={(on) => set({ high_score_block: on })}
                  />
                  <label for="mx-spam-high" class="visually-hidden">
                    High score
                  </label>
                  <input
                    id="mx-spam-high"
                    type="number"
                    min={1}
                    step={1}
                    disabled={!f.high_score_block}
                    value={f.high_score}
                    onInput={(e) => set({ high_score: e.currentTarget.value })}
                  />
                </div>
                <div class="mail-inline">
                  <Check
                    id="mx-spam-rewrite"
                    label="Tag the subject of spam with"
                    checked={f.rewrite_subject}
                    onChange={(on) => set({ rewrite_subject: on })}
                  />
                  <label for="mx-spam-tag" class="visually-hidden">
                    Subject tag
                  </label>
                  <input
                    id="mx-spam-tag"
                    type="text"
                    autocomplete="off"
                    disabled={!f.rewrite_subject}
                    value={f.subject_tag}
                    onInput={(e) => set({ subject_tag: e.currentTarget.value })}
                  />
                </div>
                <Field id="mx-spam-report" label="Spam report">
                  <select
                    id="mx-spam-report"
                    value={f.report_safe}
                    onChange={(e) => set({ report_safe: e.currentTarget.value })}
                  >
                    {REPORT_MODES.map((m) => (
                      <option key={m.value} value={m.value}>
                        {m.label}
                      </option>
                    ))}
                  </select>
                </Field>
                <Field id="mx-spam-allow" label="Always allow senders (one per line, * wildcards allowed)">
                  <textarea
                    id="mx-spam-allow"
                    rows={4}
                    spellcheck={false}
                    value={f.whitelist}
                    onInput={(e) => set({ whitelist: e.currentTarget.value })}
                  />
                </Field>
                <Field id="mx-spam-deny" label="Always treat as spam (one per line)">
                  <textarea
                    id="mx-spam-deny"
                    rows={4}
                    spellcheck={false}
                    value={f.blacklist}
                    onInput={(e) => set({ blacklist: e.currentTarget.value })}
                  />
                </Field>
                <div class="mail-inline">
                  <ReviewSubmit disabled={!allowed || save.busy} />
                  {enabled && (
                    <button type="button" disabled={disable.busy} onClick={() => disable.start({})}>
                      Disable spam filtering
                    </button>
                  )}
                </div>
              </form>
            </ReviewPanel>
          )}
          <p class="ui-hint">
            Delivery and the threshold are set per domain; the sender lists apply to the whole account. DirectAdmin
            regenerates the mail filter within a minute.
          </p>
        </section>
      ) : null}
    </>
  );
}
