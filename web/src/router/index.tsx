// A small client-side router over real paths (no fragment): the History API
// plus one subscription, so every useLocation() follows navigate(), links and
// the browser's back and forward buttons.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';

const listeners = new Set<() => void>();

function notify() {
  for (const l of [...listeners]) l();
}

if (typeof window !== 'undefined') window.addEventListener('popstate', notify);

export function navigate(to: string, opts?: { replace?: boolean }): void {
  const here = location.pathname + location.search + location.hash;
  if (opts?.replace || to === here) history.replaceState(null, '', to);
  else history.pushState(null, '', to);
  notify();
}

// The current pathname.
export function useLocation(): string {
  const [path, setPath] = useState(location.pathname);
  useEffect(() => {
    const update = () => setPath(location.pathname);
    listeners.add(update);
    update();
    return () => {
      listeners.delete(update);
    };
  }, []);
  return path;
}

export function Link(props: { href: string; class?: string; children?: ComponentChildren }) {
  const path = useLocation();
  const onClick = (e: MouseEvent) => {
    // Modified clicks and other buttons keep the browser's own behaviour.
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) {
      return;
    }
    e.preventDefault();
    navigate(props.href);
  };
  return (
    <a
      href={props.href}
      class={props.class}
      aria-current={path === props.href.split(/[?#]/)[0] ? 'page' : undefined}
      onClick={onClick}
    >
      {props.children}
    </a>
  );
}
