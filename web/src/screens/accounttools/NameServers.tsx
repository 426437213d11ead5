// The name servers of a reseller (or administrator): the pair new accounts
// get, with optional addresses for name servers inside its own domains.
import { useEffect, useState } from 'preact/hooks';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { ReviewSubmit } from '../../ui/review';
import { Field } from '../../ui/field';

interface NameServerReply {
  ns1?: string;
  ns2?: string;
  server_ns1?: string;
  server_ns2?: string;
}

export function NameServersScreen(_props: { params?: Record<string, string> }) {
  const ns = useLoader<NameServerReply>('/api/reseller/name-servers');
  const [form, setForm] = useState({ ns1: '', ns2: '', ip1: '', ip2: '' });
  const req = useChangeRequest('/api/reseller/name-servers', () => ns.reload());
  useEffect(() => {
    if (ns.data) setForm({ ns1: ns.data.ns1 ?? '', ns2: ns.data.ns2 ?? '', ip1: '', ip2: '' });
  }, [ns.data]);
  const set = (k: keyof typeof form) => (e: Event) =>
    setForm({ ...form, [k]: (e.currentTarget as HTMLInputElement).value });
  const d = ns.data;

  return (
    <>
      <PageHeader
        title="Name servers"
        subtitle={
          d
            ? `New accounts get these name servers. The server default is ${d.server_ns1 || '—'}, ${d.server_ns2 || '—'}.`
            : undefined
        }
      />
      <ReadOnlyBanner />
      {ns.loading ? (
        <Loading />
      ) : ns.error ? (
        <LoadError error={ns.error} />
      ) : (
        <section class="ui-panel">
          <ReviewPanel req={req} applyLabel="Save name servers">
            <form
              class="ui-form"
              aria-label="Name servers"
              onSubmit={(e) => {
                e.preventDefault();
                req.start({ ...form });
              }}
            >
              {(
                [
                  ['ns1', 'NS1', true],
                  ['ns2', 'NS2', true],
                  ['ip1', 'IP for NS1', false],
                  ['ip2', 'IP for NS2', false],
                ] as const
              ).map(([key, label, required]) => (
                <Field key={key} id={`ns-${key}`} label={label}>
                  <input
                    id={`ns-${key}`}
                    type="text"
                    required={required}
                    autocomplete="off"
                    spellcheck={false}
                    value={form[key]}
                    onInput={set(key)}
                  />
                </Field>
              ))}
              <p class="ui-hint">
                The addresses are optional: an address record (A, or AAAA for IPv6) is created when the name lies in one of your domains.
              </p>
              <ReviewSubmit disabled={req.busy} />
            </form>
          </ReviewPanel>
        </section>
      )}
    </>
  );
}
