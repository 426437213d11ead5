// Administrator settings (read-only): the merged configuration with the
// layer each value comes from.
import { useState } from 'preact/hooks';
import { useLoader } from '../../loader';
import { LoadError, Loading, PageHeader } from '../../ui/page';
import { adminSettingRows, type AdminSettingsView } from './hostLogic';
import { Table } from '../../ui/table';
import './admin.css';

export function AdminSettingsScreen(_props: { params?: Record<string, string> }) {
  const view = useLoader<AdminSettingsView>('/api/admin/settings');
  const [filter, setFilter] = useState('');
  const v = view.data;
  const rows = v ? adminSettingRows(v, filter) : [];
  return (
    <>
      <PageHeader
        title="Admin settings"
        subtitle={
          v ? (
            <>
              Built-in defaults, then <code>{v.da_conf_path}</code>, then{' '}
              {v.override_path ? <code>{v.override_path}</code> : 'no custom override'}.
            </>
          ) : undefined
        }
      />
      {view.loading && !v ? (
        <Loading />
      ) : view.error ? (
        <LoadError error={view.error} />
      ) : v ? (
        <>
          <div class="ui-actions host-toolbar">
            <label for="adm-filter" class="visually-hidden">
              Filter settings
            </label>
            <input
              id="adm-filter"
              type="search"
              placeholder="filter"
              value={filter}
              onInput={(e) => setFilter(e.currentTarget.value)}
            />
            <span class="ui-hint">{`${rows.length} settings`}</span>
          </div>
          <Table aria-label="Settings">
            <thead>
              <tr>
                <th scope="col">Setting</th>
                <th scope="col">Value</th>
                <th scope="col">Source</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={r.key}>
                  <td class="ui-value">
                    <code>{r.key}</code>
                  </td>
                  <td class="ui-value">{r.value === '' ? <span class="ui-muted">(empty)</span> : r.value}</td>
                  <td>{r.source}</td>
                </tr>
              ))}
            </tbody>
          </Table>
        </>
      ) : null}
    </>
  );
}
