// The panel's own settings: the configuration in force with the layer of
// each value; edits and removals go to the custom file through review and
// apply, after which the server reloads its configuration.
import { useState } from 'preact/hooks';
import { useLoader } from '../../loader';
import { firstActive, useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { changedEdits, settingRows, type PanelSettingsView } from './hostLogic';
import { Table } from '../../ui/table';
import './admin.css';

const PATH = '/api/admin/zorvik-settings';

export function PanelSettingsScreen(_props: { params?: Record<string, string> }) {
  const view = useLoader<PanelSettingsView>(PATH);
  const [edits, setEdits] = useState<Record<string, string>>({});
  const [filter, setFilter] = useState('');
  const [newKey, setNewKey] = useState('');
  const applied = () => {
    setEdits({});
    view.reload();
  };
  const save = useChangeRequest(PATH, applied);
  const remove = useChangeRequest(PATH, applied);
  const active = firstActive([save, remove]);

  const v = view.data;
  const changed = v ? changedEdits(v, edits) : {};
  const count = Object.keys(changed).length;
  const rows = v ? settingRows(v, edits, filter) : [];

  return (
    <>
      <PageHeader
        title="Settings"
        subtitle={
          v ? (
            <>
              Changes are written only to <code>{v.override_path}</code>. <code>{v.da_conf_path}</code> is never
              modified; its values show here as the lower layer.
            </>
          ) : undefined
        }
      />
      <ReadOnlyBanner />
      {view.loading && !v ? (
        <Loading />
      ) : view.error ? (
        <LoadError error={view.error} />
      ) : v ? (
        <>
          {active && <ReviewPanel req={active} applyLabel="Save settings" />}
          <div class="ui-actions host-toolbar">
            <label for="set-filter" class="visually-hidden">
              Filter keys
            </label>
            <input
              id="set-filter"
              type="search"
              placeholder="filter"
              value={filter}
              onInput={(e) => setFilter(e.currentTarget.value)}
            />
            <form
              class="ui-actions"
              onSubmit={(e) => {
                e.preventDefault();
                const key = newKey.trim();
                if (key === '') return;
                setEdits((x) => ({ ...x, [key]: x[key] ?? '' }));
                setNewKey('');
              }}
            >
              <label for="set-new" class="visually-hidden">
                New key
              </label>
              <input
                id="set-new"
                type="text"
                placeholder="add a key…"
                value={newKey}
                onInput={(e) => setNewKey(e.currentTarget.value)}
              />
              <button type="submit">Add</button>
            </form>
            <button type="button" disabled={count === 0 || save.busy} onClick={() => save.start({ set: changed })}>
              {`Review ${count} change(s)`}
            </button>
          </div>
          <Table aria-label="Settings">
            <thead>
              <tr>
                <th scope="col">Key</th>
                <th scope="col">Value</th>
                <th scope="col">Source</th>
                <th scope="col">
                  <span class="visually-hidden">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={r.key}>
                  <td class="ui-value">
                    <code>{r.key}</code> {r.zorvik && <span class="ui-badge">zorvik</span>}
                  </td>
                  <td>
                    <label for={'set-' + r.key} class="visually-hidden">
                      {'Value of ' + r.key}
                    </label>
                    <input
                      id={'set-' + r.key}
                      class="host-setting-value"
                      type="text"
                      value={r.value}
                      onInput={(e) => {
                        const value = e.currentTarget.value;
                        setEdits((x) => ({ ...x, [r.key]: value }));
                      }}
                    />
                  </td>
                  <td>{r.source}</td>
                  <td>
                    {r.custom && (
                      <button
                        type="button"
                        aria-label={'Remove override ' + r.key}
                        disabled={remove.busy}
                        onClick={() => remove.start({ unset: [r.key] })}
                      >
                        Remove override
                      </button>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </Table>
          <p class="ui-hint">
            {`${rows.length} settings. After saving, ZorvikPanel reloads its configuration; a changed `}
            <code>port</code> takes effect on the next service restart.
          </p>
        </>
      ) : null}
    </>
  );
}
