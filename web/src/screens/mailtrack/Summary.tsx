// E-mail Summary: the administrator's totals per day and status, and the
// most frequent senders and recipient domains of the current mail log.
import { useLoader } from '../../loader';
import { EmptyState, LoadError, Loading, PageHeader } from '../../ui/page';
import { DAY_COLUMNS, countsRow, type MailCount, type SummaryReply } from './logic';
import { Table } from '../../ui/table';
import './mailtrack.css';

function CountTable(props: { title: string; id: string; keyLabel: string; countLabel: string; rows: MailCount[] }) {
  return (
    <section class="ui-panel" aria-labelledby={props.id}>
      <h2 id={props.id}>{props.title}</h2>
      {props.rows.length === 0 ? (
        <EmptyState>None.</EmptyState>
      ) : (
        <Table>
          <thead>
            <tr>
              <th scope="col">{props.keyLabel}</th>
              <th scope="col">{props.countLabel}</th>
            </tr>
          </thead>
          <tbody>
            {props.rows.map((r, i) => (
              <tr key={`${i}-${r.key}`}>
                <td class="ui-value">{r.key}</td>
                <td>{r.count}</td>
              </tr>
            ))}
          </tbody>
        </Table>
      )}
    </section>
  );
}

export function EmailSummaryScreen(_props: { params?: Record<string, string> }) {
  const reply = useLoader<SummaryReply>('/api/admin/email/summary');
  const d = reply.data;
  const s = d?.summary;

  if (reply.loading) return <><PageHeader title="E-mail Summary" /><Loading /></>;
  if (reply.error) return <><PageHeader title="E-mail Summary" /><LoadError error={reply.error} /></>;
  if (!d || d.error || !s) {
    return (
      <>
        <PageHeader title="E-mail Summary" />
        <p class="ui-note" role="alert">
          {d?.error ?? 'The summary is missing from the reply.'}
        </p>
      </>
    );
  }
  return (
    <>
      <PageHeader title="E-mail Summary" subtitle={`${d.messages ?? 0} messages in ${d.log ?? ''}`} />
      <section class="ui-panel" aria-labelledby="ms-days">
        <h2 id="ms-days">Per day</h2>
        <Table>
          <thead>
            <tr>
              <th scope="col">Day</th>
              {DAY_COLUMNS.map((c) => (
                <th scope="col" key={c}>
                  {c}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {(s.days ?? []).map((day) => (
              <tr key={day.day}>
                <th scope="row">{day.day}</th>
                {countsRow(day.counts).map((n, i) => (
                  <td key={DAY_COLUMNS[i]}>{n}</td>
                ))}
              </tr>
            ))}
            <tr>
              <th scope="row">Total</th>
              {countsRow(s.totals).map((n, i) => (
                <td key={DAY_COLUMNS[i]}>{n}</td>
              ))}
            </tr>
          </tbody>
        </Table>
      </section>
      <CountTable title="Top senders" id="ms-senders" keyLabel="Sender" countLabel="Messages" rows={s.top_senders ?? []} />
      <CountTable
        title="Top recipient domains"
        id="ms-domains"
        keyLabel="Domain"
        countLabel="Recipients"
        rows={s.top_recipient_domains ?? []}
      />
    </>
  );
}
