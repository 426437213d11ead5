// A ticket's thread with its reply form, and opening a new ticket.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Field } from '../../ui/field';
import './support.css';
import { fmtDateTime } from '../../format';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { navigate } from '../../router';
import { useSession } from '../../session/store';
import { LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { senderText } from './logic';

interface Thread {
  ticket: { number: number; subject: string; type: string; status: string; from: string; user: string };
  entries: { seq: number; name?: string; from?: string; time: string; body: string }[];
}

export function TicketScreen(props: { params: Record<string, string> }) {
  const { state } = useSession();
  const level = state?.session.level ?? 'user';
  const id = props.params.id ?? '';
  const path = '/api/tickets/' + encodeURIComponent(id);
  const thread = useLoader<Thread>(path);
  const [text, setText] = useState('');
  const reply = useChangeRequest(path + '/reply', () => {
    setText('');
    thread.reload();
  });
  const t = thread.data?.ticket;
  return (
    <>
      <PageHeader
        title={t ? t.subject || '(no subject)' : 'Ticket'}
        crumbs={[
          { href: '/' + level + '/messages', label: 'Messages' },
          { href: '/' + level + '/tickets/' + encodeURIComponent(id), label: '#' + (t?.number ?? id) },
        ]}
        subtitle={t ? `${t.type} · ${t.status || 'open'} · from ${t.from || 'system'} to ${t.user}` : undefined}
      />
      <ReadOnlyBanner />
      {thread.loading && !thread.data ? (
        <Loading />
      ) : !thread.data || !t ? (
        <LoadError error={thread.error} />
      ) : (
        <>
          {(thread.data.entries ?? []).map((e) => (
            <section class="ui-panel" key={e.seq}>
              <h2>
                {senderText(e, 'System')} · {fmtDateTime(e.time)}
              </h2>
              <pre class="msg-body">{e.body}</pre>
            </section>
          ))}
          {t.type === 'ticket' && (
            <section class="ui-panel" aria-labelledby="tk-reply-h">
              <h2 id="tk-reply-h">Reply</h2>
              <ReviewPanel req={reply} applyLabel="Send reply">
                <form
                  class="ui-form"
                  aria-label="Reply"
                  onSubmit={(e) => {
                    e.preventDefault();
                    reply.start({ body: text, close: false });
                  }}
                >
                  <Field id="tk-reply" label="Text">
                    <textarea id="tk-reply" required rows={6} value={text} onInput={(e) => setText(e.currentTarget.value)} />
                  </Field>
                  <div class="ui-actions">
                    <button type="submit" class="primary" disabled={reply.busy}>
                      Review reply
                    </button>
                    <button
                      type="button"
                      disabled={reply.busy || text.trim() === ''}
                      onClick={() => reply.start({ body: text, close: true })}
                    >
                      Reply and close
                    </button>
                  </div>
                </form>
              </ReviewPanel>
            </section>
          )}
        </>
      )}
    </>
  );
}

export const OPEN_DELAY_MS = 800;

export function NewTicketScreen(_props: { params?: Record<string, string> }) {
  const { state } = useSession();
  const level = state?.session.level ?? 'user';
  const creator = state?.account?.creator;
  const [subject, setSubject] = useState('');
  const [priority, setPriority] = useState('20');
  const [body, setBody] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const open = useChangeRequest('/api/tickets', () => {
    timer.current = setTimeout(() => navigate('/' + level + '/messages'), OPEN_DELAY_MS);
  });
  const to = creator && creator !== 'root' ? creator : 'the administrator';
  return (
    <>
      <PageHeader title="Open a support ticket" subtitle={`Sent to ${to}.`} />
      <ReadOnlyBanner />
      <section class="ui-panel">
        <ReviewPanel req={open} applyLabel="Open ticket">
          <form
            class="ui-form"
            aria-label="Open a support ticket"
            onSubmit={(e) => {
              e.preventDefault();
              open.start({ subject, body, priority: Number(priority) });
            }}
          >
            <Field id="tk-subject" label="Subject">
              <input id="tk-subject" required value={subject} onInput={(e) => setSubject(e.currentTarget.value)} />
            </Field>
            <Field id="tk-priority" label="Priority">
              <select id="tk-priority" value={priority} onChange={(e) => setPriority(e.currentTarget.value)}>
                <option value="10">Low</option>
                <option value="20">Normal</option>
                <option value="30">High</option>
              </select>
            </Field>
            <Field id="tk-body" label="Message">
              <textarea id="tk-body" required rows={8} value={body} onInput={(e) => setBody(e.currentTarget.value)} />
            </Field>
            <div class="ui-actions">
              <button type="submit" class="primary" disabled={open.busy}>
                Review
              </button>
            </div>
          </form>
        </ReviewPanel>
      </section>
    </>
  );
}
