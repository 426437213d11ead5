// The zone screens reload 1.5 seconds after a write, giving the queue a
// moment; a screen that closes first cancels the reload.
import { useEffect, useRef } from 'preact/hooks';

export const RELOAD_DELAY_MS = 1500;

export function useLaterReload(reload: () => void): () => void {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(reload);
  latest.current = reload;
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  return () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      latest.current();
    }, RELOAD_DELAY_MS);
  };
}
