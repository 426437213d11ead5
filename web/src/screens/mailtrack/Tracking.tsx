// E-mail Tracking: a search over the records of exim's main log, at the
// account's level (its own domains) or the administrator's (every message).
// A click on a row opens or closes the message's events.
import { Fragment } from 'preact';
import { useState } from 'preact/hooks';
import { fmtDateTime } from '../../format';
import { useLoader } from '../../loader';
import { LoadError, Loading, PageHeader } from '../../ui/page';
import {
  STATUSES,
  countText,
  detailsLine,
  eventDetail,
  fromText,
  statusTone,
  toText,
  trackingPath,
  type TrackMessage,
  type TrackReply,
} from './logic';
import { Field } from '../../ui/field';
import { Table } from '../../ui/table';
import './mailtrack.css';

function Tracking(props: { base: string }) {
  const [q, setQ] = useState('');
  const [status, setStatus] = useState('');
  const [applied, setApplied] = useState({ q: '', status: '' });
  const [open, setOpen] = useState<Record<string, boolean>>({});
  const path = trackingPath(props.base, applied.q, applied.status);
  const reply = useLoader<TrackReply>(path);

  const search = (e: Event) => {
    e.preventDefault();
    setOpen({});
    if (trackingPath(props.base, q, status) === path) reply.reload();
    else setApplied({ q, status });
  };

  return (
    <>
      <PageHeader title="E-mail Tracking" />
      <form class="mt-search" aria-label="Search the mail log" onSubmit={search}>
        <Field id="mt-q" label="address, subject or message id">
          <input
            id="mt-q"
            type="search"
            autocomplete="off"
            spellcheck={false}
            value={q}
            onInput={(e) => setQ(e.currentTarget.value)}
          />
        </Field>
        <Field id="mt-status" label="Status">
          <select id="mt-status" value={status} onChange={(e) => setStatus(e.currentTarget.value)}>
            <option value="">any status</option>
            {STATUSES.map((s) => (
              <option key={s} value={s}>
                {s}
              </option>
            ))}
          </select>
        </Field>
        <button type="submit">Search</button>
      </form>
      {reply.loading ? (
        <Loading />
      ) : reply.error ? (
        <LoadError error={reply.error} />
      ) : reply.data?.error ? (
        <p class="ui-note" role="alert">
          {reply.data.error}
        </p>
      ) : reply.data ? (
        <Results
          reply={reply.data}
          open={open}
          toggle={(key) => setOpen((o) => ({ ...o, [key]: !o[key] }))}
        />
      ) : null}
    </>
  );
}

function Results(props: { reply: TrackReply; open: Record<string, boolean>; toggle(key: string): void }) {
  const messages = props.reply.messages ?? [];
  return (
    <section class="ui-panel" aria-label="Messages">
      <p>{countText(props.reply)}</p>
      {messages.length > 0 && (
        <Table class="mt-rows">
          <thead>
            <tr>
              <th scope="col">Time</th>
              <th scope="col">Status</th>
              <th scope="col">From</th>
              <th scope="col">To</th>
              <th scope="col">Subject</th>
            </tr>
          </thead>
          <tbody>
            {messages.map((m, i) => {
              const key = `${i}-${m.id}`;
              const isOpen = props.open[key] === true;
              return (
                <Fragment key={key}>
                  <tr class="mt-row" onClick={() => props.toggle(key)}>
                    <td>
                      <button type="button" class="mt-open" aria-expanded={isOpen} aria-controls={`mt-ev-${i}`}>
                        {fmtDateTime(m.time)}
                      </button>
                    </td>
                    <td>
                      <span class={'mt-badge ' + statusTone(m.status)}>{m.status ?? ''}</span>
                    </td>
                    <td class="ui-value">{fromText(m)}</td>
                    <td class="ui-value">{toText(m)}</td>
                    <td>{m.subject ?? ''}</td>
                  </tr>
                  {isOpen && <Details message={m} id={`mt-ev-${i}`} />}
                </Fragment>
              );
            })}
          </tbody>
        </Table>
      )}
    </section>
  );
}

function Details(props: { message: TrackMessage; id: string }) {
  const m = props.message;
  return (
    <tr class="mt-details" id={props.id}>
      <td colSpan={5}>
        <div>{detailsLine(m)}</div>
        <ol class="mt-events" aria-label={`Events of ${m.id}`}>
          {(m.events ?? []).map((e, i) => (
            <li key={i}>
              <strong>{e.kind ?? ''}</strong> {fmtDateTime(e.time)}
              {e.addr ? ` ${e.addr}` : ''}
              <code class="mt-event-detail">{eventDetail(e)}</code>
            </li>
          ))}
        </ol>
      </td>
    </tr>
  );
}

export function UserEmailTrackingScreen(_props: { params?: Record<string, string> }) {
  return <Tracking base="/api/user/email/tracking" />;
}

export function AdminEmailTrackingScreen(_props: { params?: Record<string, string> }) {
  return <Tracking base="/api/admin/email/tracking" />;
}
