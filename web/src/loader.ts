// Loads a screen's data with one GET and keeps it while the screen shows the
// same path: an answer for a path the screen has left, or for a screen that
// has closed, is dropped.
import { useEffect, useState } from 'preact/hooks';
import { apiGet, RequestError } from './api/client';

// The text a screen shows for a failed load.
export function loadErrorText(e: unknown): string {
  if (e instanceof RequestError) return `${e.message} (${e.code})`;
  if (e instanceof Error) return e.message;
  return String(e);
}

export function useLoader<T>(path: string | null): {
  data: T | undefined;
  loading: boolean;
  error: string;
  reload(): void;
} {
  const [data, setData] = useState<T | undefined>(undefined);
  const [loading, setLoading] = useState(path !== null);
  const [error, setError] = useState('');
  const [round, setRound] = useState(0);

  useEffect(() => {
    if (path === null) {
      setLoading(false);
      return;
    }
    let current = true;
    setLoading(true);
    setError('');
    apiGet<T>(path).then(
      (reply) => {
        if (!current) return;
        setData(reply);
        setLoading(false);
      },
      (e) => {
        if (!current) return;
        setError(loadErrorText(e));
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [path, round]);

  return { data, loading, error, reload: () => setRound((n) => n + 1) };
}
