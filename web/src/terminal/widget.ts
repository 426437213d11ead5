// The terminal emulator behind the TerminalWidget interface.
import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import type { TerminalWidget } from './session';

export function createXtermWidget(box: HTMLElement): TerminalWidget {
  const term = new Terminal({
    cursorBlink: true,
    fontSize: 14,
    fontFamily: 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace',
    theme: { background: '#11161d' },
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  term.open(box);
  return {
    get cols() {
      return term.cols;
    },
    get rows() {
      return term.rows;
    },
    fit() {
      const size = fit.proposeDimensions();
      if (!size || !Number.isFinite(size.cols) || !Number.isFinite(size.rows)) return;
      const cols = Math.max(2, size.cols);
      const rows = Math.max(1, size.rows);
      if (cols !== term.cols || rows !== term.rows) term.resize(cols, rows);
    },
    write: (bytes) => term.write(bytes),
    onData: (listener) => term.onData(listener),
    focus: () => term.focus(),
    dispose: () => term.dispose(),
  };
}
