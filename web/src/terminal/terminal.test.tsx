import { render } from 'preact';
import { act } from 'preact/test-utils';
import { TerminalSession, base64ToBytes, utf8ToBase64, type TerminalWidget } from './session';
import { TerminalView } from './TerminalView';

// The emulator needs a canvas, which jsdom lacks; every test injects a fake.
vi.mock('./widget', () => ({ createXtermWidget: () => new FakeWidget() }));

class FakeWidget implements TerminalWidget {
  cols = 80;
  rows = 24;
  written: string[] = [];
  focused = false;
  disposed = false;
  listener: ((text: string) => void) | null = null;
  fit() {}
  write(bytes: Uint8Array) {
    this.written.push(new TextDecoder().decode(bytes));
  }
  onData(listener: (text: string) => void) {
    this.listener = listener;
    return { dispose: () => (this.listener = null) };
  }
  type(text: string) {
    this.listener?.(text);
  }
  focus() {
    this.focused = true;
  }
  dispose() {
    this.disposed = true;
  }
}

class FakeStream extends EventTarget {
  static all: FakeStream[] = [];
  closed = false;
  constructor(public url: string) {
    super();
    FakeStream.all.push(this);
  }
  close() {
    this.closed = true;
  }
  send(type: string, data: string) {
    this.dispatchEvent(new MessageEvent(type, { data }));
  }
}

// A post that answers the open request when the test says so.
function transport() {
  const calls: [string, any][] = [];
  let answer!: (v: unknown) => void;
  let refuse!: (e: unknown) => void;
  const opened = new Promise((res, rej) => {
    answer = res;
    refuse = rej;
  });
  const post = vi.fn((path: string, body: unknown) => {
    calls.push([path, body]);
    return path === '/api/user/terminal' ? opened : Promise.resolve({ ok: true });
  });
  return { calls, post, answer, refuse };
}

function session(t = transport(), extra: { onEnd?: () => void; onError?: (m: string) => void } = {}) {
  const widget = new FakeWidget();
  const s = new TerminalSession({
    widget,
    post: t.post,
    openStream: (url) => new FakeStream(url) as any,
    ...extra,
  });
  return { s, widget, t, started: s.start() };
}

beforeEach(() => {
  FakeStream.all = [];
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const decoded = (b64: string) => new TextDecoder().decode(base64ToBytes(b64));

describe('terminal session', () => {
  it('opens a terminal of the fitted size and writes its output', async () => {
    const onEnd = vi.fn();
    const { widget, t, started } = session(transport(), { onEnd });
    expect(t.calls[0]).toEqual(['/api/user/terminal', { cols: 80, rows: 24 }]);
    t.answer({ id: 't1' });
    await started;
    const stream = FakeStream.all[0];
    expect(stream.url).toBe('/api/user/terminal/t1/sse');
    expect(widget.focused).toBe(true);
    stream.send('message', utf8ToBase64('héllo\r\n'));
    expect(widget.written).toEqual(['héllo\r\n']);
    stream.send('end', '');
    expect(stream.closed).toBe(true);
    expect(onEnd).toHaveBeenCalledTimes(1);
  });

  it('sends keys typed within 8 ms in one request', async () => {
    const { widget, t, started } = session();
    t.answer({ id: 't1' });
    await started;
    widget.type('l');
    vi.advanceTimersByTime(3);
    widget.type('s');
    vi.advanceTimersByTime(3);
    widget.type('\r');
    vi.advanceTimersByTime(1);
    expect(t.calls).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(t.calls).toHaveLength(2);
    expect(t.calls[1][0]).toBe('/api/user/terminal/t1/input');
    expect(decoded(t.calls[1][1].data)).toBe('ls\r');

    widget.type('x');
    vi.advanceTimersByTime(8);
    expect(t.calls).toHaveLength(3);
    expect(decoded(t.calls[2][1].data)).toBe('x');
  });

  it.each([
    ['ASCII', 'ls -la\r', 'bHMgLWxhDQ=='],
    ['two-byte', 'é', 'w6k='],
    ['three-byte', '€', '4oKs'],
    ['four-byte', '😀', '8J+YgA=='],
  ])('encodes %s input as base64 of its UTF-8 bytes', async (_, text, b64) => {
    expect(utf8ToBase64(text)).toBe(b64);
    const { widget, t, started } = session();
    t.answer({ id: 't1' });
    await started;
    widget.type(text);
    vi.advanceTimersByTime(8);
    expect(t.calls[1]).toEqual(['/api/user/terminal/t1/input', { data: b64 }]);
  });

  it('sends no input before the id is known', async () => {
    const { widget, t, started } = session();
    widget.type('a');
    vi.advanceTimersByTime(8);
    expect(t.calls).toHaveLength(1);
    t.answer({ id: 't1' });
    await started;
  });

  it('resizes once the id is known', async () => {
    const { s, widget, t, started } = session();
    s.resize();
    expect(t.calls).toHaveLength(1);
    t.answer({ id: 't1' });
    await started;
    widget.cols = 100;
    widget.rows = 30;
    s.resize();
    expect(t.calls[1]).toEqual(['/api/user/terminal/t1/resize', { cols: 100, rows: 30 }]);
  });

  it('closing stops input, closes the stream and the terminal, and disposes the widget', async () => {
    const { s, widget, t, started } = session();
    t.answer({ id: 't1' });
    await started;
    widget.type('a');
    s.close();
    vi.advanceTimersByTime(8);
    expect(t.calls.map((c) => c[0])).toEqual(['/api/user/terminal', '/api/user/terminal/t1/close']);
    expect(FakeStream.all[0].closed).toBe(true);
    expect(widget.disposed).toBe(true);
    expect(widget.listener).toBeNull();
  });

  it('closes a terminal whose id arrives after the view was closed', async () => {
    const { s, widget, t, started } = session();
    s.close();
    expect(widget.disposed).toBe(true);
    t.answer({ id: 'late' });
    await started;
    expect(t.calls.map((c) => c[0])).toEqual(['/api/user/terminal', '/api/user/terminal/late/close']);
    expect(FakeStream.all).toHaveLength(0);
  });

  it('reports a refused open', async () => {
    const onError = vi.fn();
    const { t, started } = session(transport(), { onError });
    t.refuse(new Error('too many open terminals'));
    await started;
    expect(onError).toHaveBeenCalledWith('too many open terminals');
    expect(FakeStream.all).toHaveLength(0);
  });
});

describe('terminal view', () => {
  let root: HTMLElement;
  beforeEach(() => {
    root = document.createElement('div');
    document.body.appendChild(root);
    vi.stubGlobal('EventSource', FakeStream);
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    vi.unstubAllGlobals();
  });

  function fakeFetch(openReply: () => Promise<Response>) {
    const calls: [string, any][] = [];
    vi.stubGlobal('fetch', (url: string, init: RequestInit) => {
      calls.push([url, init.body ? JSON.parse(init.body as string) : undefined]);
      return url === '/api/user/terminal' ? openReply() : Promise.resolve(new Response('{"ok":true}'));
    });
    return calls;
  }

  it('shows the message of a refused open above the box', async () => {
    fakeFetch(async () =>
      new Response(JSON.stringify({ error: { code: 'limit', message: 'at most 4 terminals are open' } }), {
        status: 429,
      }),
    );
    const widget = new FakeWidget();
    await act(async () => {
      render(<TerminalView createWidget={() => widget} />, root);
    });
    await act(async () => {
      await vi.runAllTimersAsync();
    });
    expect(root.querySelector('[role=alert]')!.textContent).toBe('at most 4 terminals are open');
  });

  it('leaving the screen while the open request runs closes the terminal when its id arrives', async () => {
    let answer!: (r: Response) => void;
    const calls = fakeFetch(() => new Promise((r) => (answer = r)));
    const widget = new FakeWidget();
    await act(async () => {
      render(<TerminalView createWidget={() => widget} />, root);
    });
    await act(async () => render(null, root));
    expect(widget.disposed).toBe(true);
    await act(async () => {
      answer(new Response('{"id":"t9"}'));
      await vi.runAllTimersAsync();
    });
    expect(calls.map((c) => c[0])).toEqual(['/api/user/terminal', '/api/user/terminal/t9/close']);
    expect(calls[1][1]).toEqual({});
    expect(FakeStream.all).toHaveLength(0);
  });
});
