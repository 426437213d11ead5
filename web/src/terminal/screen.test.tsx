import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { TerminalWidget } from './session';
import { TerminalScreen } from './TerminalScreen';

// The emulator needs a canvas, which jsdom lacks.
const widgets: FakeWidget[] = [];
vi.mock('./widget', () => ({
  createXtermWidget: () => {
    const w = new FakeWidget();
    widgets.push(w);
    return w;
  },
}));

class FakeWidget implements TerminalWidget {
  cols = 80;
  rows = 24;
  disposed = false;
  fit() {}
  write() {}
  onData() {
    return { dispose() {} };
  }
  focus() {}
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
}

let root: HTMLElement;
let posts: string[];

function serve(info: object) {
  posts = [];
  let opened = 0;
  const reply = (status: number, body: unknown) => ({
    status,
    statusText: '',
    text: async () => (body === undefined ? '' : JSON.stringify(body)),
  });
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    if (init.method === 'GET') return reply(200, info);
    posts.push(url);
    if (url === '/api/user/terminal') return reply(200, { ok: true, id: `t${++opened}` });
    return reply(204, undefined);
  });
}

// Lets the replies of the fake fetch arrive.
async function settle() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 20));
  });
}

async function show() {
  await act(async () => {
    render(<TerminalScreen />, root);
  });
  await settle();
}

const button = (name: string) =>
  [...root.querySelectorAll('button')].find((b) => b.textContent === name) as HTMLButtonElement | undefined;

beforeEach(() => {
  widgets.length = 0;
  FakeStream.all = [];
  root = document.createElement('div');
  document.body.appendChild(root);
  vi.stubGlobal('EventSource', FakeStream);
});
afterEach(() => {
  render(null, root);
  root.remove();
  vi.unstubAllGlobals();
});

describe('terminal screen', () => {
  it('opens a session, reports its end and starts a new one in a fresh view', async () => {
    serve({ allowed: true, reason: '', idle_minutes: 30 });
    await show();
    expect(root.querySelector('h1')?.textContent).toBe('Terminal');
    expect(root.textContent).toContain(
      'A shell on the server as your account. Closes after 30 idle minutes, or about a minute after you leave this page.',
    );
    expect(posts).toEqual(['/api/user/terminal']);
    expect(FakeStream.all.map((s) => s.url)).toEqual(['/api/user/terminal/t1/sse']);

    await act(async () => {
      FakeStream.all[0].dispatchEvent(new MessageEvent('end', { data: '' }));
    });
    expect(root.querySelector('[role=status]')?.textContent).toBe(
      'The session has ended. Press "New session" to start another.',
    );

    await act(async () => {
      button('New session')!.click();
    });
    await settle();
    expect(widgets).toHaveLength(2);
    expect(widgets[0].disposed).toBe(true);
    expect(posts).toEqual(['/api/user/terminal', '/api/user/terminal/t1/close', '/api/user/terminal']);
    expect(FakeStream.all[1].url).toBe('/api/user/terminal/t2/sse');
    expect(root.querySelector('[role=status]')).toBeNull();
  });

  it('shows the reason and no terminal when not allowed', async () => {
    serve({ allowed: false, reason: 'Terminal needs SSH access, which is off for this account', idle_minutes: 30 });
    await show();
    expect(root.querySelector('[role=alert]')?.textContent).toBe(
      'Terminal needs SSH access, which is off for this account',
    );
    expect(root.querySelector('.terminal-box')).toBeNull();
    expect(button('New session')).toBeUndefined();
    expect(posts).toEqual([]);
  });

  it('leaving the screen closes its terminal', async () => {
    serve({ allowed: true, reason: '', idle_minutes: 30 });
    await show();
    await act(async () => render(null, root));
    expect(posts).toEqual(['/api/user/terminal', '/api/user/terminal/t1/close']);
    expect(FakeStream.all[0].closed).toBe(true);
  });
});
