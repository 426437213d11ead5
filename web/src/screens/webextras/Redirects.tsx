// Site redirection: the Redirect lines of a domain's public_html/.htaccess,
// added and deleted through review and apply.
import { useState } from 'preact/hooks';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { EmptyState } from '../../ui/page';
import { ReviewSubmit } from '../../ui/review';
import { SitePage, useDropOnDomainChange, useSiteData } from './frame';
import {
  NEW_REDIRECT,
  REDIRECT_TYPES,
  redirectBody,
  redirectTypeText,
  type Redirect,
  type RedirectForm,
} from './logic';
import { Field } from '../../ui/field';
import { Table } from '../../ui/table';

export const REDIRECTS_SUBTITLE = 'Redirect directives in public_html/.htaccess, the same place DirectAdmin writes them.';

export function RedirectsScreen(_props: { params?: Record<string, string> }) {
  const site = useSiteData<{ redirects?: Redirect[] | null }>('redirects');
  // The form lives here, so a refused review gives back what was typed.
  const [form, setForm] = useState<RedirectForm>(NEW_REDIRECT);
  const set = (changes: Partial<RedirectForm>) => setForm((f) => ({ ...f, ...changes }));
  const del = useChangeRequest(site.base + '/delete', site.reload);
  const add = useChangeRequest(site.base, () => {
    setForm(NEW_REDIRECT);
    site.reload();
  });
  useDropOnDomainChange(site.domain, [del, add]);

  return (
    <SitePage title="Site redirection" site={site} subtitle={() => REDIRECTS_SUBTITLE}>
      {(data, domain) => {
        const redirects = data.redirects ?? [];
        return (
          <>
            <section class="ui-panel" aria-labelledby="wx-redir-h">
              <h2 id="wx-redir-h">Redirects</h2>
              <ReviewPanel req={del} applyLabel="Delete redirect" />
              {redirects.length === 0 ? (
                <EmptyState>No redirects on {domain}.</EmptyState>
              ) : (
                <Table>
                  <thead>
                    <tr>
                      <th scope="col">Local path</th>
                      <th scope="col">Destination</th>
                      <th scope="col">Type</th>
                      <th scope="col">
                        <span class="visually-hidden">Actions</span>
                      </th>
                    </tr>
                  </thead>
                  <tbody>
                    {redirects.map((r, i) => (
                      <tr key={`${r.line ?? i}-${r.from}`}>
                        <td class="ui-value">
                          <code>{r.from}</code>
                        </td>
                        <td class="ui-value">
                          <code>{r.to}</code>
                        </td>
                        <td>{redirectTypeText(r.type)}</td>
                        <td class="mail-row-actions">
                          <button
                            type="button"
                            aria-label={'Delete redirect ' + r.from}
                            disabled={del.busy}
                            onClick={() => del.start({ froms: [r.from] })}
                          >
                            Delete
                          </button>
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </Table>
              )}
            </section>
            <section class="ui-panel" aria-labelledby="wx-redir-add-h">
              <h2 id="wx-redir-add-h">Add redirect</h2>
              <ReviewPanel req={add} applyLabel="Add redirect">
                <form
                  class="ui-form"
                  aria-label="Add redirect"
                  onSubmit={(e) => {
                    e.preventDefault();
                    add.start(redirectBody(form));
                  }}
                >
                  <Field id="wx-redir-from" label="Local path">
                    <input
                      id="wx-redir-from"
                      type="text"
                      required
                      autocomplete="off"
                      spellcheck={false}
                      value={form.from}
                      aria-describedby="wx-redir-from-hint"
                      onInput={(e) => set({ from: e.currentTarget.value })}
                    />
                    <small class="ui-hint" id="wx-redir-from-hint">
                      {`A path on ${domain} starting with /, without spaces; / redirects the whole site.`}
                    </small>
                  </Field>
                  <Field id="wx-redir-to" label="Destination URL">
                    <input
                      id="wx-redir-to"
                      type="url"
                      required
                      autocomplete="off"
                      spellcheck={false}
                      placeholder="https://"
                      value={form.to}
                      aria-describedby="wx-redir-to-hint"
                      onInput={(e) => set({ to: e.currentTarget.value })}
                    />
                    <small class="ui-hint" id="wx-redir-to-hint">
                      A full address starting with http:// or https://.
                    </small>
                  </Field>
                  <Field id="wx-redir-type" label="Type">
                    <select id="wx-redir-type" value={form.type} onChange={(e) => set({ type: e.currentTarget.value })}>
                      {REDIRECT_TYPES.map((t) => (
                        <option key={t.value} value={t.value}>
                          {t.label}
                        </option>
                      ))}
                    </select>
                  </Field>
                  <ReviewSubmit disabled={add.busy} />
                </form>
              </ReviewPanel>
            </section>
          </>
        );
      }}
    </SitePage>
  );
}
