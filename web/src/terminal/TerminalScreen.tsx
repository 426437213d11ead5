// Terminal: a shell on the server as the account, in the terminal view.
// "New session" replaces the view by a new one (the old one closes its
// terminal on the way out).
import { useState } from 'preact/hooks';
import { useLoader } from '../loader';
import { LoadError, Loading, PageHeader } from '../ui/page';
import { TerminalView } from './TerminalView';

export interface TerminalInfo {
  allowed: boolean;
  reason: string;
  idle_minutes: number;
}

export function terminalSubtitle(idleMinutes: number): string {
  return `A shell on the server as your account. Closes after ${idleMinutes} idle minutes, or about a minute after you leave this page.`;
}

export function TerminalScreen(_props: { params?: Record<string, string> }) {
  const info = useLoader<TerminalInfo>('/api/user/terminal');
  // Each session is a view of its own: a new key remounts it.
  const [session, setSession] = useState(0);
  const [ended, setEnded] = useState(false);

  const renew = () => {
    setEnded(false);
    setSession((n) => n + 1);
  };

  const data = info.data;
  return (
    <div class="terminal-screen">
      <PageHeader
        title="Terminal"
        subtitle={data ? terminalSubtitle(data.idle_minutes) : undefined}
        actions={
          data?.allowed ? (
            <button type="button" onClick={renew}>
              New session
            </button>
          ) : undefined
        }
      />
      {info.loading && !data && <Loading />}
      {info.error && <LoadError error={info.error} />}
      {data && !data.allowed && (
        <p class="terminal-refused" role="alert">
          {data.reason}
        </p>
      )}
      {data?.allowed && (
        <>
          {ended && (
            <p class="terminal-ended" role="status">
              The session has ended. Press "New session" to start another.
            </p>
          )}
          <TerminalView key={session} onEnd={() => setEnded(true)} />
        </>
      )}
    </div>
  );
}
