// Mail queue: exim's queued messages for the administrator, the actions on
// the ticked ones and on the whole queue (each through review and apply),
// and the panel of one message.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import {
  QUEUE_ACTION_PATH,
  queueSubtitle,
  recipientsText,
  RELOAD_AFTER_ACTION_MS,
  selectedActionBody,
  selectedIds,
  senderText,
  toggled,
  type QueueListing,
  type QueuedMessageView,
  type SelectedAction,
} from './queueLogic';
import { Table } from '../../ui/table';
import './mail.css';
import './mailextras.css';

const SELECTED_ACTIONS: { action: SelectedAction; label: (n: number) => string }[] = [
  { action: 'deliver', label: (n) => `Deliver now (${n})` },
  { action: 'thaw', label: () => 'Thaw' },
  { action: 'freeze', label: () => 'Freeze' },
  { action: 'delete', label: () => 'Delete' },
];

export function MailQueueScreen(_props: { params?: Record<string, string> }) {
  const listing = useLoader<QueueListing>('/api/admin/mail-queue');
  const [selected, setSelected] = useState<string[]>([]);
  const [openId, setOpenId] = useState<string | null>(null);

  // After an action the queue is read again half a second later, giving exim
  // a moment; leaving the screen cancels the reload.
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const reload = useRef(listing.reload);
  reload.current = listing.reload;
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const act = useChangeRequest(QUEUE_ACTION_PATH, () => {
    setSelected([]);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      reload.current();
    }, RELOAD_AFTER_ACTION_MS);
  });

  const l = listing.data;
  const messages = l?.messages ?? [];
  const ids = selectedIds(messages, selected);
  const allTicked = messages.length > 0 && ids.length === messages.length;

  return (
    <>
      <PageHeader
        title="Mail queue"
        subtitle={l ? queueSubtitle(l) : undefined}
        actions={
          <button type="button" onClick={() => listing.reload()} disabled={listing.loading}>
            Refresh
          </button>
        }
      />
      <ReadOnlyBanner />
      {listing.loading && !l ? (
        <Loading />
      ) : listing.error ? (
        <LoadError error={listing.error} />
      ) : l ? (
        <>
          <ReviewPanel req={act}>
            <div class="ui-actions mail-queue-actions" role="group" aria-label="Queue actions">
              {SELECTED_ACTIONS.map((a) => (
                <button
                  key={a.action}
                  type="button"
                  disabled={ids.length === 0 || act.busy}
                  onClick={() => act.start(selectedActionBody(a.action, ids))}
                >
                  {a.label(ids.length)}
                </button>
              ))}
              <button type="button" disabled={act.busy} onClick={() => act.start({ action: 'flush' })}>
                Run queue now
              </button>
              <button type="button" disabled={act.busy} onClick={() => act.start({ action: 'delete_frozen' })}>
                Delete all frozen
              </button>
            </div>
          </ReviewPanel>
          {messages.length === 0 ? (
            <EmptyState>The queue is empty.</EmptyState>
          ) : (
            <Table>
              <thead>
                <tr>
                  <th scope="col">
                    <input
                      type="checkbox"
                      id="mq-all"
                      checked={allTicked}
                      onChange={(e) => setSelected(e.currentTarget.checked ? messages.map((m) => m.id) : [])}
                    />
                    <label for="mq-all" class="visually-hidden">
                      Select all
                    </label>
                  </th>
                  <th scope="col">ID</th>
                  <th scope="col">Age</th>
                  <th scope="col">Size</th>
                  <th scope="col">Sender</th>
                  <th scope="col">Recipients</th>
                  <th scope="col">
                    <span class="visually-hidden">State</span>
                  </th>
                </tr>
              </thead>
              <tbody>
                {messages.map((m) => (
                  <tr key={m.id}>
                    <td>
                      <input
                        type="checkbox"
                        id={'mq-' + m.id}
                        checked={ids.includes(m.id)}
                        onChange={(e) => setSelected((s) => toggled(s, m.id, e.currentTarget.checked))}
                      />
                      <label for={'mq-' + m.id} class="visually-hidden">
                        {'Select ' + m.id}
                      </label>
                    </td>
                    <td>
                      <button type="button" class="mail-link" onClick={() => setOpenId(m.id)}>
                        {m.id}
                      </button>
                    </td>
                    <td>{m.age}</td>
                    <td>{m.size}</td>
                    <td class="ui-value">{senderText(m)}</td>
                    <td class="ui-value">{recipientsText(m)}</td>
                    <td>{m.frozen && <span class="ui-badge">frozen</span>}</td>
                  </tr>
                ))}
              </tbody>
            </Table>
          )}
          {openId !== null && <MessagePanel key={openId} id={openId} onClose={() => setOpenId(null)} />}
        </>
      ) : null}
    </>
  );
}

function MessagePanel(props: { id: string; onClose(): void }) {
  const view = useLoader<QueuedMessageView>('/api/admin/mail-queue/' + encodeURIComponent(props.id));
  const v = view.data;
  return (
    <section class="ui-panel mail-queue-msg" aria-labelledby="mq-msg-h">
      <div class="mail-panel-head">
        <h2 id="mq-msg-h">{'Message ' + props.id}</h2>
        <button type="button" onClick={props.onClose}>
          Close
        </button>
      </div>
      {view.loading ? (
        <Loading />
      ) : view.error ? (
        <LoadError error={view.error} />
      ) : v ? (
        <>
          <h3>Headers</h3>
          <pre class="mail-pre">{v.headers}</pre>
          <h3>Body</h3>
          <pre class="mail-pre mail-scroll">{v.body}</pre>
          <h3>Delivery log</h3>
          <pre class="mail-pre">{v.log}</pre>
        </>
      ) : null}
    </section>
  );
}
