// Vacation messages: replies sent between two dates for a mailbox or
// forwarder of one of the account's domains, through review and apply.
import { ReviewPanel } from '../../ui/review';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { DomainSelect } from '../../ui/domain-choice';
import { ReviewSubmit } from '../../ui/review';
import {
  newVacation,
  todayUTC,
  vacationForm,
  vacationStatus,
  whenText,
  type Vacation,
  type VacationListing,
} from './extrasLogic';
import { ReplyFieldset } from './ReplyFieldset';
import { useDomainListing } from './useDomainListing';
import { EditDeleteCell, useItemEditor } from './useItemEditor';
import { Field } from '../../ui/field';
import { Table } from '../../ui/table';
import './mail.css';
import './mailextras.css';

export const NO_NAMES = 'Create a mailbox or forwarder first; vacation messages are attached to one.';

export function VacationScreen(_props: { params?: Record<string, string> }) {
  const { domains, domain, setDomain, base, listing, data } = useDomainListing<VacationListing>('/vacation');
  // The name being edited, null for a new message; the form's values, null
  // while a new message keeps its defaults.
  const { editing, form, setForm, reset, save, del, edit } = useItemEditor<Vacation | null>(
    domain,
    base,
    listing.reload,
    null,
  );

  const items = data?.vacations ?? [];
  const names = data?.names ?? [];
  const times = data?.times ?? [];
  const shownForm = form ?? newVacation(names, todayUTC());

  return (
    <>
      <PageHeader
        title="Vacation messages"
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
          <section class="ui-panel" aria-labelledby="mx-vac-h">
            <h2 id="mx-vac-h">Vacation messages</h2>
            <ReviewPanel req={del} applyLabel="Delete vacation message" />
            {items.length === 0 ? (
              <EmptyState>No vacation messages on {domain}.</EmptyState>
            ) : (
              <Table>
                <thead>
                  <tr>
                    <th scope="col">Address</th>
                    <th scope="col">From</th>
                    <th scope="col">Until</th>
                    <th scope="col">Status</th>
                    <th scope="col">
                      <span class="visually-hidden">Actions</span>
                    </th>
                  </tr>
                </thead>
                <tbody>
                  {items.map((v, i) => (
                    <tr key={`${i}-${v.name}`}>
                      <td>{`${v.name}@${domain}`}</td>
                      <td>{whenText(v.start_date, v.start_time)}</td>
                      <td>{whenText(v.end_date, v.end_time)}</td>
                      <td>
                        <span class="ui-badge">{vacationStatus(v)}</span>
                      </td>
                      <EditDeleteCell
                        del={del}
                        name={v.name ?? ''}
                        label={`vacation message ${v.name}@${domain}`}
                        onEdit={() => edit(v.name ?? '', vacationForm(v))}
                      />
                    </tr>
                  ))}
                </tbody>
              </Table>
            )}
          </section>
          <section class="ui-panel" aria-labelledby="mx-vac-form-h">
            <h2 id="mx-vac-form-h">
              {editing === null ? 'New vacation message' : `Edit ${editing}@${domain}`}
            </h2>
            {names.length === 0 && editing === null ? (
              <p class="ui-note">{NO_NAMES}</p>
            ) : (
              <ReviewPanel req={save} applyLabel="Save vacation message">
                <VacationForm
                  domain={domain}
                  form={shownForm}
                  locked={editing !== null}
                  names={names}
                  times={times}
                  busy={save.busy}
                  onChange={(c) => setForm({ ...shownForm, ...c })}
                  onSubmit={() => save.start(shownForm)}
                  onCancel={editing !== null ? reset : undefined}
                />
              </ReviewPanel>
            )}
          </section>
        </>
      ) : null}
    </>
  );
}

function VacationForm(props: {
  domain: string;
  form: Vacation;
  locked: boolean;
  names: string[];
  times: string[];
  busy: boolean;
  onChange(c: Partial<Vacation>): void;
  onSubmit(): void;
  onCancel?: () => void;
}) {
  const { form } = props;
  const set = props.onChange;
  // An edited record keeps its name even when the listing no longer offers it.
  const names = props.names.includes(form.name) || form.name === '' ? props.names : [form.name, ...props.names];
  const timeSelect = (id: string, value: string, onChange: (t: string) => void) => (
    <select id={id} value={value} onChange={(e) => onChange(e.currentTarget.value)}>
      {props.times.map((t) => (
        <option key={t} value={t}>
          {t}
        </option>
      ))}
    </select>
  );
  return (
    <form
      class="ui-form"
      aria-label="Vacation message"
      onSubmit={(e) => {
        e.preventDefault();
        props.onSubmit();
      }}
    >
      <Field id="mx-vac-name" label="Mailbox">
        <select
          id="mx-vac-name"
          value={form.name}
          disabled={props.locked}
          onChange={(e) => set({ name: e.currentTarget.value })}
        >
          {names.map((n, i) => (
            <option key={`${i}-${n}`} value={n}>
              {`${n}@${props.domain}`}
            </option>
          ))}
        </select>
      </Field>
      <div class="mail-inline">
        <Field id="mx-vac-start" label="Starts on">
          <input
            id="mx-vac-start"
            type="date"
            required
            value={form.start_date}
            onInput={(e) => set({ start_date: e.currentTarget.value })}
          />
        </Field>
        <Field id="mx-vac-start-time" label="in the">
          {timeSelect('mx-vac-start-time', form.start_time, (t) => set({ start_time: t }))}
        </Field>
      </div>
      <div class="mail-inline">
        <Field id="mx-vac-end" label="Ends on">
          <input
            id="mx-vac-end"
            type="date"
            required
            value={form.end_date}
            onInput={(e) => set({ end_date: e.currentTarget.value })}
          />
        </Field>
        <Field id="mx-vac-end-time" label="in the">
          {timeSelect('mx-vac-end-time', form.end_time, (t) => set({ end_time: t }))}
        </Field>
      </div>
      <ReplyFieldset idPrefix="mx-vac" value={form} onChange={set} />
      <div class="mail-inline">
        <ReviewSubmit disabled={props.busy} />
        {props.onCancel && (
          <button type="button" onClick={props.onCancel}>
            Cancel edit
          </button>
        )}
      </div>
    </form>
  );
}
