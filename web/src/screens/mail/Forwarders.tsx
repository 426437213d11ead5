// The "Forwarders & catch-all" tab: the domain's forwarders with their form,
// and the choice of what happens to mail for addresses that do not exist.
import { useState } from 'preact/hooks';
import { ReviewPanel } from '../../ui/review';
import { EmptyState } from '../../ui/page';
import { ReviewSubmit } from '../../ui/review';
import type { MailRequests } from './EmailAccounts';
import {
  catchAllChoice,
  catchAllValue,
  destinationsText,
  forwarderBody,
  type CatchAllChoice,
  type MailListing,
} from './logic';
import { Field } from '../../ui/field';
import { Table } from '../../ui/table';

export const CATCHALL_DISABLED = 'Catch-all is disabled for this account; unknown addresses are rejected.';

export function Forwarders(props: { domain: string; listing: MailListing; reqs: MailRequests }) {
  const { domain, listing, reqs } = props;
  const forwarders = listing.forwarders ?? [];
  const [name, setName] = useState('');
  const [deliverTo, setDeliverTo] = useState('');

  return (
    <>
      <section class="ui-panel" aria-labelledby="mail-fwd-h">
        <h2 id="mail-fwd-h">Forwarders</h2>
        <ReviewPanel req={reqs.fwdDel} applyLabel="Delete forwarder" />
        {forwarders.length === 0 ? (
          <EmptyState>No forwarders on {domain}.</EmptyState>
        ) : (
          <Table>
            <thead>
              <tr>
                <th scope="col">Forwarder</th>
                <th scope="col">Delivers to</th>
                <th scope="col">
                  <span class="visually-hidden">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {forwarders.map((f, i) => (
                <tr key={`${i}-${f.name}`}>
                  <td>{`${f.name}@${domain}`}</td>
                  <td class="ui-value">{destinationsText(f)}</td>
                  <td class="mail-row-actions">
                    <button
                      type="button"
                      aria-label={`Edit forwarder ${f.name}@${domain}`}
                      onClick={() => {
                        setName(f.name);
                        setDeliverTo(destinationsText(f));
                      }}
                    >
                      Edit
                    </button>
                    <button
                      type="button"
                      aria-label={`Delete forwarder ${f.name}@${domain}`}
                      disabled={reqs.fwdDel.busy}
                      onClick={() => reqs.fwdDel.startAt(f.name, {})}
                    >
                      Delete
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </Table>
        )}
        <h3>Add or change a forwarder</h3>
        <ReviewPanel req={reqs.fwdSet} applyLabel="Save forwarder">
          <form
            class="ui-form"
            aria-label="Forwarder"
            onSubmit={(e) => {
              e.preventDefault();
              reqs.fwdSet.start(forwarderBody(name, deliverTo));
            }}
          >
            <Field id="mail-fwd-name" label="Name">
              <div class="mail-address">
                <input
                  id="mail-fwd-name"
                  type="text"
                  required
                  autocomplete="off"
                  spellcheck={false}
                  value={name}
                  onInput={(e) => setName(e.currentTarget.value)}
                />
                <span>@{domain}</span>
              </div>
            </Field>
            <Field id="mail-fwd-dest" label="Deliver to">
              <input
                id="mail-fwd-dest"
                type="text"
                required
                autocomplete="off"
                spellcheck={false}
                value={deliverTo}
                aria-describedby="mail-fwd-dest-hint"
                onInput={(e) => setDeliverTo(e.currentTarget.value)}
              />
              <small class="ui-hint" id="mail-fwd-dest-hint">
                One or more addresses, comma separated; a local mailbox name also works.
              </small>
            </Field>
            <ReviewSubmit disabled={reqs.fwdSet.busy} />
          </form>
        </ReviewPanel>
      </section>
      <CatchAll domain={domain} listing={listing} req={reqs.catchAll} />
    </>
  );
}

const CHOICES: { value: CatchAllChoice; label: string }[] = [
  { value: ':fail:', label: 'Reject (bounce to the sender)' },
  { value: ':blackhole:', label: 'Accept and discard silently' },
  { value: 'forward', label: 'Forward to' },
];

function CatchAll(props: { domain: string; listing: MailListing; req: MailRequests['catchAll'] }) {
  const { domain, listing, req } = props;
  const ok = listing.catchall_ok === true;
  const start = catchAllChoice(listing.catch_all);
  const [choice, setChoice] = useState<CatchAllChoice>(start.choice);
  const [address, setAddress] = useState(start.address);

  return (
    <section class="ui-panel" aria-labelledby="mail-catchall-h">
      <h2 id="mail-catchall-h">Catch-all</h2>
      <p class="ui-hint">{`What happens to mail sent to an address that doesn't exist at ${domain}.`}</p>
      {!ok && (
        <p class="ui-note" role="status">
          {CATCHALL_DISABLED}
        </p>
      )}
      <ReviewPanel req={req} applyLabel="Save catch-all">
        <form
          class="ui-form"
          aria-label="Catch-all"
          onSubmit={(e) => {
            e.preventDefault();
            if (ok) req.start({ value: catchAllValue(choice, address) });
          }}
        >
          <fieldset class="mail-choices">
            <legend class="visually-hidden">Catch-all</legend>
            {CHOICES.map((c) => (
              <div class="ui-check" key={c.value}>
                <input
                  type="radio"
                  name="mail-catchall"
                  id={'mail-catchall-' + c.value.replace(/:/g, '')}
                  value={c.value}
                  checked={choice === c.value}
                  disabled={!ok && c.value !== ':fail:'}
                  onChange={() => setChoice(c.value)}
                />
                <label for={'mail-catchall-' + c.value.replace(/:/g, '')}>{c.label}</label>
                {c.value === 'forward' && (
                  <>
                    <label for="mail-catchall-address" class="visually-hidden">
                      Forward address
                    </label>
                    <input
                      id="mail-catchall-address"
                      type="text"
                      autocomplete="off"
                      spellcheck={false}
                      value={address}
                      disabled={!ok || choice !== 'forward'}
                      onInput={(e) => setAddress(e.currentTarget.value)}
                    />
                  </>
                )}
              </div>
            ))}
          </fieldset>
          <ReviewSubmit disabled={!ok || req.busy} />
        </form>
      </ReviewPanel>
    </section>
  );
}
