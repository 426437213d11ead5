// The inbox of every level and one message.
import { useState } from 'preact/hooks';
import { Table } from '../../ui/table';
import './support.css';
import { fmtDateTime } from '../../format';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { Link } from '../../router';
import { useSession } from '../../session/store';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { messageHref, senderText, unreadText, type MessageRow } from './logic';

export function MessagesScreen(_props: { params?: Record<string, string> }) {
  const { state, refresh } = useSession();
  const level = state?.session.level ?? 'user';
  const list = useLoader<{ unread: number; messages: MessageRow[] }>('/api/messages/list?limit=200');
  const [ticked, setTicked] = useState<Record<string, boolean>>({});
  const after = () => {
    setTicked({});
    list.reload();
    refresh().catch(() => {});
  };
  const mark = useChangeRequest('/api/messages/read', after);
  const del = useChangeRequest('/api/messages/delete', after);
  const rows = list.data?.messages ?? [];
  const ids = rows.filter((m) => ticked[m.id]).map((m) => m.id);
  return (
    <>
      <PageHeader
        title="Messages"
        subtitle={list.data ? unreadText(list.data.unread) : undefined}
        actions={level === 'user' ? <Link href="/user/tickets/new">Open a ticket</Link> : undefined}
      />
      <ReadOnlyBanner />
      {list.loading && !list.data ? (
        <Loading />
      ) : !list.data ? (
        <LoadError error={list.error} />
      ) : (
        <section class="ui-panel">
          <ReviewPanel req={mark} applyLabel="Mark read" />
          <ReviewPanel req={del} applyLabel="Delete" />
          <div class="ui-actions">
            <button type="button" disabled={ids.length === 0 || mark.busy} onClick={() => mark.start({ ids, read: true })}>
              Mark read
            </button>
            <button type="button" disabled={ids.length === 0 || del.busy} onClick={() => del.start({ ids })}>
              Delete
            </button>
          </div>
          {rows.length === 0 ? (
            <EmptyState>No messages.</EmptyState>
          ) : (
            <Table>
              <thead>
                <tr>
                  <th scope="col">
                    <span class="visually-hidden">Select</span>
                  </th>
                  <th scope="col">Subject</th>
                  <th scope="col">From</th>
                  <th scope="col">Type</th>
                  <th scope="col">Date</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((m) => (
                  <tr key={m.id}>
                    <td>
                      <input
                        id={`msg-${m.id}`}
                        type="checkbox"
                        checked={!!ticked[m.id]}
                        onChange={(e) => {
                          const on = e.currentTarget.checked;
                          setTicked((t) => ({ ...t, [m.id]: on }));
                        }}
                      />
                      <label for={`msg-${m.id}`} class="visually-hidden">
                        Select {m.subject || '(no subject)'}
                      </label>
                    </td>
                    <td>
                      <Link href={messageHref(level, m)}>
                        {m.new ? <strong>{m.subject || '(no subject)'}</strong> : m.subject || '(no subject)'}
                      </Link>
                    </td>
                    <td>{senderText(m, '—')}</td>
                    <td>
                      <span class="badge">{m.type}</span>
                    </td>
                    <td>{fmtDateTime(m.time)}</td>
                  </tr>
                ))}
              </tbody>
            </Table>
          )}
        </section>
      )}
    </>
  );
}

export function MessageScreen(props: { params: Record<string, string> }) {
  const { state } = useSession();
  const level = state?.session.level ?? 'user';
  const id = props.params.id ?? '';
  const msg = useLoader<{ number: number; subject: string; name?: string; from?: string; time: string; body?: string }>(
    '/api/messages/id/' + encodeURIComponent(id),
  );
  const m = msg.data;
  return (
    <>
      <PageHeader
        title={m ? m.subject || '(no subject)' : 'Message'}
        crumbs={[
          { href: '/' + level + '/messages', label: 'Messages' },
          { href: '/' + level + '/messages/' + encodeURIComponent(id), label: '#' + (m?.number ?? id) },
        ]}
        subtitle={m ? `${senderText(m, 'System')} · ${fmtDateTime(m.time)}` : undefined}
      />
      {msg.loading && !m ? (
        <Loading />
      ) : !m ? (
        <LoadError error={msg.error} />
      ) : (
        <section class="ui-panel">
          <pre class="msg-body">{m.body || '(empty message)'}</pre>
        </section>
      )}
    </>
  );
}
