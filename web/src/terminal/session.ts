// The browser end of an account's shell, without the widget: opening,
// output, batched input, size and closing. The view supplies the widget
// and the transport, so this runs against fakes in tests.

/** What the session needs of the terminal emulator. */
export interface TerminalWidget {
  readonly cols: number;
  readonly rows: number;
  /** Sizes columns and rows to the widget's box. */
  fit(): void;
  write(bytes: Uint8Array): void;
  /** Text the person typed or pasted. */
  onData(listener: (text: string) => void): { dispose(): void };
  focus(): void;
  dispose(): void;
}

/** The part of EventSource the session uses. */
export interface TerminalStream {
  addEventListener(type: string, listener: (e: MessageEvent<string>) => void): void;
  close(): void;
}

export interface TerminalDeps {
  widget: TerminalWidget;
  post: (path: string, body: unknown) => Promise<any>;
  openStream: (url: string) => TerminalStream;
  onEnd?: () => void;
  onError?: (message: string) => void;
}

/** Input typed within this many milliseconds travels in one request. */
export const INPUT_BATCH_MS = 8;

/** Base64 (RFC 4648, padded) of the UTF-8 bytes of `text`. */
export function utf8ToBase64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(bin);
}

/** The bytes of a base64 text. */
export function base64ToBytes(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export class TerminalSession {
  private id: string | null = null;
  private pending = '';
  private timer: ReturnType<typeof setTimeout> | null = null;
  private stream: TerminalStream | null = null;
  private closed = false;
  private input: { dispose(): void } | null = null;

  constructor(private readonly deps: TerminalDeps) {}

  private path(rest: string): string {
    return `/api/user/terminal/${encodeURIComponent(this.id!)}/${rest}`;
  }

  /** Opens a terminal of the widget's fitted size and follows its output. */
  async start(): Promise<void> {
    const { widget, post, openStream } = this.deps;
    widget.fit();
    this.input = widget.onData((text) => this.type(text));
    let reply: { id?: string };
    try {
      reply = await post('/api/user/terminal', { cols: widget.cols, rows: widget.rows });
    } catch (e) {
      if (!this.closed) this.deps.onError?.(e instanceof Error ? e.message : String(e));
      return;
    }
    const id = String(reply?.id ?? '');
    if (this.closed) {
      // The view went while the terminal was being opened.
      if (id) post(`/api/user/terminal/${encodeURIComponent(id)}/close`, {}).catch(() => {});
      return;
    }
    this.id = id;
    const stream = openStream(this.path('sse'));
    this.stream = stream;
    stream.addEventListener('message', (e) => {
      if (!this.closed) widget.write(base64ToBytes(e.data));
    });
    stream.addEventListener('end', () => {
      stream.close();
      if (!this.closed) this.deps.onEnd?.();
    });
    widget.focus();
  }

  private type(text: string): void {
    if (this.closed) return;
    const first = this.pending === '';
    this.pending += text;
    if (first && this.timer === null) this.timer = setTimeout(() => this.flush(), INPUT_BATCH_MS);
  }

  private flush(): void {
    this.timer = null;
    if (this.pending !== '' && this.id !== null && !this.closed) {
      this.deps.post(this.path('input'), { data: utf8ToBase64(this.pending) }).catch(() => {});
    }
    this.pending = '';
  }

  /** Refits the widget to its box and tells the server the new size. */
  resize(): void {
    if (this.closed) return;
    const { widget } = this.deps;
    widget.fit();
    if (this.id !== null) {
      this.deps.post(this.path('resize'), { cols: widget.cols, rows: widget.rows }).catch(() => {});
    }
  }

  /** Ends the view: no more input, output or size; the server's terminal closed. */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.input?.dispose();
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.stream?.close();
    if (this.id !== null) this.deps.post(this.path('close'), {}).catch(() => {});
    this.deps.widget.dispose();
  }
}
