// Log viewer: the server's log catalogue in a selector grouped by heading,
// and the end of the chosen log, optionally filtered, read on demand.
import { useEffect, useState } from 'preact/hooks';
import { useLoader } from '../../loader';
import { EmptyState, LoadError, Loading, PageHeader } from '../../ui/page';
import {
  DEFAULT_LINES,
  LINE_COUNTS,
  logGroups,
  logOptionLabel,
  logReadPath,
  logSummary,
  type LogRead,
  type LogRow,
} from './hostLogic';
import './admin.css';

export function LogViewerScreen(_props: { params?: Record<string, string> }) {
  const catalogue = useLoader<{ logs: LogRow[] }>('/api/admin/logs');
  const logs = catalogue.data?.logs ?? [];
  const [id, setId] = useState('');
  const [lines, setLines] = useState(DEFAULT_LINES);
  const [text, setText] = useState('');
  const [filter, setFilter] = useState('');

  // The first log that exists is opened at once.
  useEffect(() => {
    if (id === '' && logs.length > 0) {
      const first = logs.find((l) => l.exists);
      if (first) setId(first.id);
    }
  }, [logs, id]);

  const read = useLoader<LogRead>(id === '' ? null : logReadPath(id, lines, filter));
  const r = read.data;
  const shown = r?.result.lines ?? [];

  return (
    <>
      <PageHeader
        title="Log viewer"
        subtitle="Reads the end of each log on demand; nothing is copied or kept."
        actions={
          <button
            type="button"
            onClick={() => {
              catalogue.reload();
              read.reload();
            }}
          >
            Refresh
          </button>
        }
      />
      {catalogue.loading && !catalogue.data ? (
        <Loading />
      ) : catalogue.error ? (
        <LoadError error={catalogue.error} />
      ) : (
        <>
          <form
            class="ui-actions host-toolbar"
            onSubmit={(e) => {
              e.preventDefault();
              setFilter(text.trim());
            }}
          >
            <label for="log-file" class="visually-hidden">
              Log file
            </label>
            <select id="log-file" value={id} onChange={(e) => setId(e.currentTarget.value)}>
              {logGroups(logs).map((g) => (
                <optgroup key={g.group} label={g.group}>
                  {g.logs.map((l) => (
                    <option key={l.id} value={l.id} disabled={!l.exists}>
                      {logOptionLabel(l)}
                    </option>
                  ))}
                </optgroup>
              ))}
            </select>
            <label for="log-lines" class="visually-hidden">
              Lines
            </label>
            <select id="log-lines" value={String(lines)} onChange={(e) => setLines(Number(e.currentTarget.value))}>
              {LINE_COUNTS.map((n) => (
                <option key={n} value={String(n)}>{`last ${n} lines`}</option>
              ))}
            </select>
            <label for="log-filter" class="visually-hidden">
              Filter
            </label>
            <input
              id="log-filter"
              type="text"
              placeholder="filter text, or re:regex"
              value={text}
              onInput={(e) => setText(e.currentTarget.value)}
            />
            <button type="submit">Filter</button>
            <button
              type="button"
              disabled={filter === '' && text === ''}
              onClick={() => {
                setText('');
                setFilter('');
              }}
            >
              Clear
            </button>
          </form>
          {id === '' ? (
            <EmptyState>No log file is present on this server.</EmptyState>
          ) : read.loading && !r ? (
            <Loading />
          ) : read.error ? (
            <LoadError error={read.error} />
          ) : r ? (
            <section class="host-log" aria-label="Log text">
              <p class="ui-hint host-log-summary">{logSummary(r)}</p>
              <pre class="host-log-text">{shown.length === 0 ? '(empty)' : shown.join('\n')}</pre>
            </section>
          ) : null}
        </>
      )}
    </>
  );
}
