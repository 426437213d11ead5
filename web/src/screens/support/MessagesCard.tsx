// The dashboard's card of the newest messages.
import { fmtDate } from '../../format';
import './support.css';
import { useLoader } from '../../loader';
import { Link } from '../../router';
import { LoadError, Loading } from '../../ui/page';
import type { MessageRow } from './logic';

export function MessagesCard({ level }: { level: string }) {
  const { data, loading, error } = useLoader<{ unread: number; messages: MessageRow[] }>('/api/messages/list?limit=5');
  const rows = data?.messages ?? [];
  return (
    <section class="dash-card">
      <h2>
        <Link href={'/' + level + '/messages'}>Messages</Link>
        {data && data.unread > 0 && (
          <>
            {' '}
            <span class="badge">{data.unread} new</span>
          </>
        )}
      </h2>
      {error ? (
        <LoadError error={error} />
      ) : loading && !data ? (
        <Loading />
      ) : rows.length === 0 ? (
        <p>No messages.</p>
      ) : (
        <ul class="dash-messages">
          {rows.map((m) => (
            <li key={m.id}>
              {/* Every kind opens in the message view here. */}
              <Link href={'/' + level + '/messages/' + m.number}>
                {m.new ? <strong>{m.subject || '(no subject)'}</strong> : m.subject || '(no subject)'}
              </Link>{' '}
              <span class="muted">
                {m.name || m.from} · {fmtDate(m.time)}
              </span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
