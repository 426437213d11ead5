import { useEffect, useRef, useState } from 'preact/hooks';
import { apiPost } from '../api/client';
import { TerminalSession, type TerminalWidget } from './session';
import { createXtermWidget } from './widget';
import './terminal.css';

/**
 * One shell session in a terminal box. A new view is a new session;
 * leaving it closes the terminal. `createWidget` replaces the emulator in
 * tests.
 */
export function TerminalView({
  onEnd,
  createWidget = createXtermWidget,
}: {
  onEnd?: () => void;
  createWidget?: (box: HTMLElement) => TerminalWidget;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [error, setError] = useState('');
  const endRef = useRef(onEnd);
  endRef.current = onEnd;

  useEffect(() => {
    const el = box.current!;
    const session = new TerminalSession({
      widget: createWidget(el),
      post: (path, body) => apiPost(path, body),
      openStream: (url) => new EventSource(url),
      onEnd: () => endRef.current?.(),
      onError: setError,
    });
    void session.start();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => session.resize()) : null;
    observer?.observe(el);
    return () => {
      observer?.disconnect();
      session.close();
    };
  }, []);

  return (
    <div class="terminal-view">
      {error && (
        <p class="terminal-error" role="alert">
          {error}
        </p>
      )}
      <div class="terminal-box" ref={box} />
    </div>
  );
}
