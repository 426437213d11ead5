// Domain pointers: extra names of a domain, as aliases of its site or
// redirects to it, added and deleted through review and apply.
import { useState } from 'preact/hooks';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { EmptyState } from '../../ui/page';
import { ReviewSubmit } from '../../ui/review';
import { SitePage, useDropOnDomainChange, useSiteData } from './frame';
import { pointerBody, pointerSubtitle, pointerTypeText, type PointerListing } from './logic';
import { Field } from '../../ui/field';
import { Table } from '../../ui/table';

export function PointersScreen(_props: { params?: Record<string, string> }) {
  const site = useSiteData<PointerListing>('pointers');
  // The form lives here, so a refused review gives back what was typed.
  const [name, setName] = useState('');
  const [alias, setAlias] = useState(true);
  const del = useChangeRequest(site.base + '/delete', site.reload);
  const add = useChangeRequest(site.base, () => {
    setName('');
    site.reload();
  });
  useDropOnDomainChange(site.domain, [del, add]);

  return (
    <SitePage title="Domain pointers" site={site} subtitle={pointerSubtitle}>
      {(data, domain) => {
        const pointers = data.pointers ?? [];
        return (
          <>
            {data.dns_warning && (
              <p class="ui-note" role="note">
                {data.dns_warning}
              </p>
            )}
            <section class="ui-panel" aria-labelledby="wx-ptr-h">
              <h2 id="wx-ptr-h">Pointers</h2>
              <ReviewPanel req={del} applyLabel="Delete pointer" />
              {pointers.length === 0 ? (
                <EmptyState>No pointers on {domain}.</EmptyState>
              ) : (
                <Table>
                  <thead>
                    <tr>
                      <th scope="col">Pointer</th>
                      <th scope="col">Type</th>
                      <th scope="col">
                        <span class="visually-hidden">Actions</span>
                      </th>
                    </tr>
                  </thead>
                  <tbody>
                    {pointers.map((p) => (
                      <tr key={p.name}>
                        <td>{p.name}</td>
                        <td>{pointerTypeText(p, domain)}</td>
                        <td class="mail-row-actions">
                          <button
                            type="button"
                            aria-label={'Delete pointer ' + p.name}
                            disabled={del.busy}
                            onClick={() => del.start({ pointer: p.name })}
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
            <section class="ui-panel" aria-labelledby="wx-ptr-add-h">
              <h2 id="wx-ptr-add-h">Add pointer</h2>
              <ReviewPanel req={add} applyLabel="Add pointer">
                <form
                  class="ui-form"
                  aria-label="Add pointer"
                  onSubmit={(e) => {
                    e.preventDefault();
                    add.start(pointerBody(name, alias));
                  }}
                >
                  <Field id="wx-ptr-name" label="Domain name">
                    <input
                      id="wx-ptr-name"
                      type="text"
                      required
                      autocomplete="off"
                      spellcheck={false}
                      placeholder="example.com"
                      value={name}
                      onInput={(e) => setName(e.currentTarget.value)}
                    />
                  </Field>
                  <Field id="wx-ptr-type" label="Type">
                    <select
                      id="wx-ptr-type"
                      value={alias ? 'alias' : 'redirect'}
                      onChange={(e) => setAlias(e.currentTarget.value === 'alias')}
                    >
                      <option value="alias">Alias (serves the same site)</option>
                      <option value="redirect">{'Redirect to ' + domain}</option>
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
