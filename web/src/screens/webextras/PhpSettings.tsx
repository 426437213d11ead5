// PHP settings: the overrides of a domain's PHP settings that the server's
// template allows, edited in one table and saved through review and apply.
import { useState } from 'preact/hooks';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { EmptyState } from '../../ui/page';
import { useOnDomainChange } from '../../ui/domain-choice';
import { SitePage, useDropOnDomainChange, useSiteData } from './frame';
import {
  phpChoices,
  phpEdit,
  phpShown,
  phpSubtitle,
  rangeText,
  type PHPEdits,
  type PHPListing,
  type PHPSetting,
} from './logic';
import { Table } from '../../ui/table';

export const PHP_DISABLED = 'PHP is disabled for this account.';

function ValueControl(props: { id: string; setting: PHPSetting; shown: string; onChange(text: string): void }) {
  const { id, setting, shown } = props;
  if (setting.type === 'bool' || setting.type === 'list') {
    return (
      <select id={id} value={shown} onChange={(e) => props.onChange(e.currentTarget.value)}>
        {phpChoices(setting, shown).map((c) => (
          <option key={c.value} value={c.value}>
            {c.label}
          </option>
        ))}
      </select>
    );
  }
  return (
    <input
      id={id}
      type="text"
      autocomplete="off"
      spellcheck={false}
      inputMode={setting.type === 'int' ? 'numeric' : undefined}
      placeholder={rangeText(setting.range) || undefined}
      value={shown}
      onInput={(e) => props.onChange(e.currentTarget.value)}
    />
  );
}

export function PhpSettingsScreen(_props: { params?: Record<string, string> }) {
  const site = useSiteData<PHPListing>('php');
  // The edits live here, so a refused review gives them back.
  const [edits, setEdits] = useState<PHPEdits>({});
  const save = useChangeRequest(site.base, () => {
    setEdits({});
    site.reload();
  });
  useDropOnDomainChange(site.domain, [save]);
  // Edits belong to the domain they were made on.
  useOnDomainChange(site.domain, () => setEdits({}));
  const count = Object.keys(edits).length;

  return (
    <SitePage title="PHP settings" site={site} subtitle={(data) => phpSubtitle(data.php)}>
      {(data) => {
        const settings = data.settings ?? [];
        return (
          <>
            {data.php_enabled === false && (
              <p class="ui-note" role="status">
                {PHP_DISABLED}
              </p>
            )}
            <section class="ui-panel" aria-labelledby="wx-php-h">
              <h2 id="wx-php-h">Settings</h2>
              <ReviewPanel req={save} applyLabel="Save settings">
                {settings.length === 0 ? (
                  <EmptyState>The server offers no PHP settings to change.</EmptyState>
                ) : (
                  <form
                    aria-label="PHP settings"
                    onSubmit={(e) => {
                      e.preventDefault();
                      if (count > 0) save.start({ values: edits });
                    }}
                  >
                    <Table class="wx-php">
                      <thead>
                        <tr>
                          <th scope="col">Setting</th>
                          <th scope="col">Value</th>
                          <th scope="col">Server default</th>
                        </tr>
                      </thead>
                      <tbody>
                        {settings.map((s, i) => {
                          const id = 'wx-php-' + i;
                          return (
                            <tr key={s.key}>
                              <td>
                                <label for={id}>{s.key}</label>
                                {s.set && <span class="ui-badge">custom</span>}
                              </td>
                              <td>
                                <ValueControl
                                  id={id}
                                  setting={s}
                                  shown={phpShown(s, edits)}
                                  onChange={(text) => setEdits((e) => phpEdit(e, s.key, text))}
                                />
                              </td>
                              <td class="ui-value">
                                <code>{s.default ?? ''}</code>
                              </td>
                            </tr>
                          );
                        })}
                      </tbody>
                    </Table>
                    <div class="ui-actions">
                      <button type="submit" class="primary" disabled={count === 0 || save.busy}>
                        Review changes
                      </button>
                    </div>
                  </form>
                )}
              </ReviewPanel>
            </section>
          </>
        );
      }}
    </SitePage>
  );
}
