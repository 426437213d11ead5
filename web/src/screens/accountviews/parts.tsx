// Pieces the account and statistics screens share: the "Sign in as" control,
// the monthly history table, tabs and a row of figures.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { loadErrorText } from '../../loader';
import { navigate } from '../../router';
import { useSession } from '../../session/store';
import { fmtNumber, fmtSizeMB } from '../../format';
import { EmptyState, LoadError, Loading, PageHeader } from '../../ui/page';
import { newestFirst, type MonthRow } from './logic';
import { Table } from '../../ui/table';
import './accountviews.css';

// Acts as the account, then opens the user level. A refusal shows its text.
export function SignInAs(props: { name: string; label?: string }) {
  const { actAs } = useSession();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const go = async () => {
    setBusy(true);
    setError('');
    try {
      await actAs(props.name);
      navigate('/user');
    } catch (e) {
      setError(loadErrorText(e));
      setBusy(false);
    }
  };
  return (
    <>
      <button
        type="button"
        class="av-action"
        aria-label={props.label ? undefined : 'Sign in as ' + props.name}
        disabled={busy}
        onClick={go}
      >
        {props.label ?? 'Sign in as'}
      </button>
      {error && (
        <span class="av-error" role="alert">
          {' ' + error}
        </span>
      )}
    </>
  );
}

export function HistoryTable(props: { history: MonthRow[] | null | undefined }) {
  const rows = newestFirst(props.history);
  if (rows.length === 0) return <EmptyState>No monthly history recorded yet.</EmptyState>;
  return (
    <Table class="av-history">
      <thead>
        <tr>
          <th scope="col">Month</th>
          <th scope="col">Bandwidth</th>
          <th scope="col">Disk</th>
          <th scope="col">Inodes</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((m) => (
          <tr key={m.month}>
            <td>{m.month}</td>
            <td>{fmtSizeMB(m.bandwidth)}</td>
            <td>{fmtSizeMB(m.quota)}</td>
            <td>{fmtNumber(m.inode)}</td>
          </tr>
        ))}
      </tbody>
    </Table>
  );
}

export function Tabs<T extends string>(props: {
  id: string;
  tabs: { id: T; label: string }[];
  active: T;
  onChange(t: T): void;
  children?: ComponentChildren;
}) {
  return (
    <>
      <div class="av-tabs" role="tablist">
        {props.tabs.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            id={`${props.id}-tab-${t.id}`}
            aria-selected={props.active === t.id}
            class={props.active === t.id ? 'av-tab active' : 'av-tab'}
            onClick={() => props.onChange(t.id)}
          >
            {t.label}
          </button>
        ))}
      </div>
      <div role="tabpanel" aria-labelledby={`${props.id}-tab-${props.active}`}>
        {props.children}
      </div>
    </>
  );
}

export function Figures(props: { items: [string, string][] }) {
  return (
    <div class="av-figures">
      {props.items.map(([label, value]) => (
        <div class="av-figure" key={label}>
          <div class="av-figure-label">{label}</div>
          <div class="av-figure-value">{value}</div>
        </div>
      ))}
    </div>
  );
}

// The header with the loading and error states of a screen's one load.
export function Loaded<T>(props: {
  title: string;
  load: { data: T | undefined; loading: boolean; error: string };
  children: (data: T) => ComponentChildren;
}) {
  const { data, loading, error } = props.load;
  if (data === undefined) {
    return (
      <>
        <PageHeader title={props.title} />
        {loading ? <Loading /> : <LoadError error={error} />}
      </>
    );
  }
  return <>{props.children(data)}</>;
}
