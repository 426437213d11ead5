// Messages from resellers and administrators to their users, and the
// welcome texts new accounts receive.
import { useEffect, useState } from 'preact/hooks';
import { Check, Field } from '../../ui/field';
import './support.css';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { useSession } from '../../session/store';
import { LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { sendBody, sendSubtitle, WELCOME_KINDS } from './logic';

export function SendMessageScreen(_props: { params?: Record<string, string> }) {
  const { state } = useSession();
  const level = state?.session.level ?? 'reseller';
  // Only an administrator may ask which consumer carries out the tasks.
  const tasks = useLoader<{ mode?: string }>(level === 'admin' ? '/api/admin/tasks' : null);
  const [subject, setSubject] = useState('');
  const [all, setAll] = useState(true);
  const [names, setNames] = useState('');
  const [message, setMessage] = useState('');
  const send = useChangeRequest('/api/messages/send');
  return (
    <>
      <PageHeader title="Send message" subtitle={sendSubtitle(level, tasks.data?.mode)} />
      <ReadOnlyBanner />
      <section class="ui-panel">
        <ReviewPanel req={send} applyLabel="Send">
          <form
            class="ui-form"
            aria-label="Send message"
            onSubmit={(e) => {
              e.preventDefault();
              send.start(sendBody(subject, message, all, names));
            }}
          >
            <Field id="sm-subject" label="Subject">
              <input id="sm-subject" required value={subject} onInput={(e) => setSubject(e.currentTarget.value)} />
            </Field>
            <Check
              id="sm-all"
              label={level === 'admin' ? 'All users on the server' : 'All my users'}
              checked={all}
              onChange={(on) => setAll(on)}
            />
            {!all && (
              <Field id="sm-users" label="Usernames (comma or space separated)">
                <input id="sm-users" value={names} onInput={(e) => setNames(e.currentTarget.value)} />
              </Field>
            )}
            <Field id="sm-message" label="Message">
              <textarea id="sm-message" required rows={8} value={message} onInput={(e) => setMessage(e.currentTarget.value)} />
            </Field>
            <div class="ui-actions">
              <button type="submit" class="primary" disabled={send.busy}>
                Review
              </button>
            </div>
          </form>
        </ReviewPanel>
      </section>
    </>
  );
}

function WelcomeForm({ kind }: { kind: string }) {
  const path = '/api/reseller/welcome/' + kind;
  const text = useLoader<{ subject: string; body: string }>(path);
  const [subject, setSubject] = useState('');
  const [body, setBody] = useState('');
  useEffect(() => {
    if (!text.data) return;
    setSubject(text.data.subject ?? '');
    setBody(text.data.body ?? '');
  }, [text.data]);
  const save = useChangeRequest(path, () => text.reload());
  if (text.loading && !text.data) return <Loading />;
  if (!text.data) return <LoadError error={text.error} />;
  return (
    <ReviewPanel req={save} applyLabel="Save message">
      <form
        class="ui-form"
        aria-label="Welcome message"
        onSubmit={(e) => {
          e.preventDefault();
          save.start({ subject, body });
        }}
      >
        <Field id={`wm-subject-${kind}`} label="Subject">
          <input id={`wm-subject-${kind}`} value={subject} onInput={(e) => setSubject(e.currentTarget.value)} />
        </Field>
        <Field id={`wm-body-${kind}`} label="Message">
          <textarea
            id={`wm-body-${kind}`}
            class="mono"
            rows={12}
            spellcheck={false}
            value={body}
            onInput={(e) => setBody(e.currentTarget.value)}
          />
        </Field>
        <div class="ui-actions">
          <button type="submit" class="primary" disabled={save.busy}>
            Review
          </button>
        </div>
      </form>
    </ReviewPanel>
  );
}

export function WelcomeMessagesScreen(_props: { params?: Record<string, string> }) {
  const { state } = useSession();
  const admin = state?.session.level === 'admin';
  const [kind, setKind] = useState('user');
  return (
    <>
      <PageHeader
        title="Welcome messages"
        subtitle="Sent to new accounts when they are created. DirectAdmin fills in placeholders such as |username|, |domain|, |password|, |ip| and |ns1|."
      />
      <ReadOnlyBanner />
      {admin && (
        <div class="dom-tabs" role="tablist">
          {WELCOME_KINDS.map((k) => (
            <button
              type="button"
              role="tab"
              key={k.kind}
              aria-selected={kind === k.kind}
              class={kind === k.kind ? 'active' : ''}
              onClick={() => setKind(k.kind)}
            >
              {k.label}
            </button>
          ))}
        </div>
      )}
      <section class="ui-panel">
        <WelcomeForm key={admin ? kind : 'user'} kind={admin ? kind : 'user'} />
      </section>
    </>
  );
}
