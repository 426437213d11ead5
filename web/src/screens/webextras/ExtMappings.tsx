// MIME types and Apache handlers: a domain's own mappings of file extensions,
// set and deleted through review and apply. The two screens differ only in
// their route and texts.
import { useState } from 'preact/hooks';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { EmptyState } from '../../ui/page';
import { ReviewSubmit } from '../../ui/review';
import { SitePage, useDropOnDomainChange, useSiteData } from './frame';
import { EXT_KINDS, extBody, type ExtKind, type ExtMapping } from './logic';
import { Field } from '../../ui/field';
import { Table } from '../../ui/table';

function ExtMappingsScreen(props: { kind: ExtKind }) {
  const k = EXT_KINDS[props.kind];
  const site = useSiteData<{ items?: ExtMapping[] | null }>(props.kind);
  // The form lives here, so a refused review gives back what was typed.
  const [value, setValue] = useState('');
  const [ext, setExt] = useState('');
  const del = useChangeRequest(site.base + '/delete', site.reload);
  const save = useChangeRequest(site.base, () => {
    setValue('');
    setExt('');
    site.reload();
  });
  useDropOnDomainChange(site.domain, [del, save]);
  const id = (f: string) => `wx-${props.kind}-${f}`;

  return (
    <SitePage title={k.title} site={site} subtitle={() => k.subtitle}>
      {(data, domain) => {
        const items = data.items ?? [];
        return (
          <>
            <section class="ui-panel" aria-labelledby={id('h')}>
              <h2 id={id('h')}>{k.title}</h2>
              <ReviewPanel req={del} applyLabel="Delete" />
              {items.length === 0 ? (
                <EmptyState>Nothing custom for {domain}.</EmptyState>
              ) : (
                <Table>
                  <thead>
                    <tr>
                      <th scope="col">{k.valueLabel}</th>
                      <th scope="col">Extensions</th>
                      <th scope="col">
                        <span class="visually-hidden">Actions</span>
                      </th>
                    </tr>
                  </thead>
                  <tbody>
                    {items.map((m) => (
                      <tr key={m.value}>
                        <td class="ui-value">
                          <code>{m.value}</code>
                        </td>
                        <td class="ui-value">
                          <code>{m.ext}</code>
                        </td>
                        <td class="mail-row-actions">
                          <button
                            type="button"
                            aria-label={'Delete ' + m.value}
                            disabled={del.busy}
                            onClick={() => del.start({ value: m.value })}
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
            <section class="ui-panel" aria-labelledby={id('add-h')}>
              <h2 id={id('add-h')}>{k.addTitle}</h2>
              <ReviewPanel req={save} applyLabel="Save">
                <form
                  class="ui-form"
                  aria-label={k.addTitle}
                  onSubmit={(e) => {
                    e.preventDefault();
                    save.start(extBody(value, ext));
                  }}
                >
                  <Field id={id('value')} label={k.valueLabel}>
                    <input
                      id={id('value')}
                      type="text"
                      required
                      autocomplete="off"
                      spellcheck={false}
                      value={value}
                      aria-describedby={id('value-hint')}
                      onInput={(e) => setValue(e.currentTarget.value)}
                    />
                    <small class="ui-hint" id={id('value-hint')}>
                      {k.valueHint}
                    </small>
                  </Field>
                  <Field id={id('ext')} label="Extensions">
                    <input
                      id={id('ext')}
                      type="text"
                      required
                      autocomplete="off"
                      spellcheck={false}
                      placeholder=".foo .bar"
                      value={ext}
                      aria-describedby={id('ext-hint')}
                      onInput={(e) => setExt(e.currentTarget.value)}
                    />
                    <small class="ui-hint" id={id('ext-hint')}>
                      Each with its dot, separated by single spaces. A name already listed gets these instead.
                    </small>
                  </Field>
                  <ReviewSubmit disabled={save.busy} />
                </form>
              </ReviewPanel>
            </section>
          </>
        );
      }}
    </SitePage>
  );
}

export function MimeTypesScreen(_props: { params?: Record<string, string> }) {
  return <ExtMappingsScreen kind="mime" />;
}

export function HandlersScreen(_props: { params?: Record<string, string> }) {
  return <ExtMappingsScreen kind="handlers" />;
}
