// The resource caps of the accounts a reseller or administrator oversees:
// one row per account with its current use and four editable caps, each row
// applied on its own through review.
import { useState } from 'preact/hooks';
import { fmtNumber, fmtSizeBytes } from '../../format';
import { useLoader } from '../../loader';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { EmptyState, LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { digitsOnly, fieldText, LIMIT_KEYS, limitsFromFields, type LimitKey } from './manageLogic';
import { Table } from '../../ui/table';

const TITLE = 'Resource Limits';

const COLUMNS: [LimitKey, string][] = [
  ['cpu_percent', 'CPU %'],
  ['memory_mb', 'Memory MB'],
  ['tasks', 'Max processes'],
  ['io_weight', 'I/O weight'],
];

interface Row {
  user: string;
  error?: string;
  limits: Record<LimitKey, number>;
  usage: { available: boolean; memory_bytes: number; tasks: number };
}

type Fields = Record<LimitKey, string>;

function fieldsOf(row: Row): Fields {
  const out = {} as Fields;
  for (const k of LIMIT_KEYS) out[k] = fieldText(row.limits?.[k]);
  return out;
}

export function ResourceLimitsScreen(_props: { params?: Record<string, string> }) {
  const list = useLoader<{ scope: string; accounts: Row[] }>('/api/reseller/resource-limits');
  // Edited rows by account name; a row without an entry shows its stored caps.
  const [edits, setEdits] = useState<Record<string, Fields>>({});
  const req = useChangeRequest('/api/reseller/resource-limits/__name__', () => {
    setEdits({});
    list.reload();
  });

  if (list.loading && !list.data) {
    return (
      <>
        <PageHeader title={TITLE} />
        <Loading />
      </>
    );
  }
  if (!list.data) {
    return (
      <>
        <PageHeader title={TITLE} />
        <LoadError error={list.error} />
      </>
    );
  }
  const accounts = list.data.accounts ?? [];
  return (
    <>
      <PageHeader title={TITLE} subtitle={list.data.scope} />
      <ReadOnlyBanner />
      <section class="ui-panel" aria-label="Accounts">
        <p class="ui-hint">Empty means no limit; 100 % CPU is one full core.</p>
        <ReviewPanel req={req} applyLabel="Apply limits" />
        {accounts.length === 0 ? (
          <EmptyState>No accounts.</EmptyState>
        ) : (
          <Table>
            <thead>
              <tr>
                <th scope="col">Account</th>
                <th scope="col">Memory now</th>
                <th scope="col">Processes</th>
                {COLUMNS.map(([k, label]) => (
                  <th scope="col" key={k}>
                    {label}
                  </th>
                ))}
                <th scope="col">
                  <span class="visually-hidden">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {accounts.map((row) => {
                if (row.error) {
                  return (
                    <tr key={row.user}>
                      <td>{row.user}</td>
                      <td colSpan={COLUMNS.length + 3} class="ui-muted">
                        {row.error}
                      </td>
                    </tr>
                  );
                }
                const edited = edits[row.user];
                const fields = edited ?? fieldsOf(row);
                const set = (k: LimitKey, text: string) =>
                  setEdits({ ...edits, [row.user]: { ...fields, [k]: digitsOnly(text) } });
                return (
                  <tr key={row.user}>
                    <td>{row.user}</td>
                    <td>{row.usage?.available ? fmtSizeBytes(row.usage.memory_bytes) : '—'}</td>
                    <td>{row.usage?.available ? fmtNumber(row.usage.tasks) : '—'}</td>
                    {COLUMNS.map(([k, label]) => (
                      <td key={k}>
                        <input
                          type="text"
                          inputMode="numeric"
                          aria-label={`${label} for ${row.user}`}
                          placeholder="—"
                          size={8}
                          value={fields[k]}
                          onInput={(e) => {
                            const input = e.target as HTMLInputElement;
                            input.value = digitsOnly(input.value);
                            set(k, input.value);
                          }}
                        />
                      </td>
                    ))}
                    <td>
                      <button
                        type="button"
                        aria-label={'Apply limits for ' + row.user}
                        disabled={!edited || req.busy}
                        onClick={() => req.startAt(row.user, limitsFromFields(fields))}
                      >
                        Apply
                      </button>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </Table>
        )}
      </section>
    </>
  );
}
