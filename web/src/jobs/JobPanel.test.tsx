import { render } from 'preact';
import { act } from 'preact/test-utils';
import { JobPanel, OUTPUT_LIMIT, exitCode } from './JobPanel';

const get = vi.fn();
const post = vi.fn();
vi.mock('../api/client', () => ({
  apiGet: (path: string) => get(path),
  apiPost: (path: string, body?: unknown) => post(path, body),
}));

// An EventSource that the test drives by hand.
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
  open() {
    this.dispatchEvent(new Event('open'));
  }
  send(type: string, data: string, lastEventId = '') {
    this.dispatchEvent(new MessageEvent(type, { data, lastEventId }));
  }
}

let root: HTMLElement;
beforeEach(() => {
  FakeStream.all = [];
  get.mockReset().mockResolvedValue({ title: 'Build PHP', command: './build php', started: '2026-01-02T03:04:05Z', user: 'admin' });
  post.mockReset().mockResolvedValue({ ok: true });
  vi.stubGlobal('EventSource', FakeStream);
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  vi.unstubAllGlobals();
});

async function mount(id = 'j1', onEnd?: (code: number) => void) {
  await act(async () => {
    render(<JobPanel id={id} onEnd={onEnd} />, root);
  });
  return FakeStream.all[FakeStream.all.length - 1];
}
async function run(fn: () => void) {
  await act(async () => fn());
}
const out = () => root.querySelector('pre')!.textContent;
const badge = () => root.querySelector('.job-badge')!.textContent;
function button(text: string) {
  return [...root.querySelectorAll('button')].find((b) => b.textContent === text);
}

describe('job panel', () => {
  it('follows the stream from the view to the end', async () => {
    const onEnd = vi.fn();
    const s = await mount('j 1', onEnd);
    expect(s.url).toBe('/api/jobs/j%201/sse');
    expect(get).toHaveBeenCalledWith('/api/jobs/j%201');
    expect(root.textContent).toContain('Build PHP');
    expect(root.querySelector('code')!.textContent).toBe('./build php');
    expect(root.textContent).toContain(' · started 2026-01-02T03:04:05Z by admin');
    expect(badge()).toBe('running');
    expect(out()).toBe('waiting for output…');

    await run(() => {
      s.open();
      s.send('output', 'line 1\nline 2');
      s.send('output', 'line 3');
    });
    expect(out()).toBe('line 1\nline 2\nline 3\n');

    await run(() => button('Cancel')!.click());
    expect(post).toHaveBeenCalledWith('/api/jobs/j%201/cancel', {});

    await run(() => s.send('done', 'exit=0'));
    expect(s.closed).toBe(true);
    expect(onEnd).toHaveBeenCalledWith(0);
    expect(get).toHaveBeenCalledTimes(2);
    expect(badge()).toBe('finished');
    expect(button('Cancel')).toBeUndefined();
  });

  it.each([
    ['exit=0', 0, 'finished'],
    ['exit=2', 2, 'exit 2'],
    ['exit=-1', -1, 'exit -1'],
    ['exit=137 signal', 137, 'exit 137'],
    ['', 0, 'finished'],
    ['killed', 0, 'finished'],
  ])('done %j gives code %i and badge %j', async (data, code, text) => {
    expect(exitCode(data)).toBe(code);
    const onEnd = vi.fn();
    const s = await mount('j1', onEnd);
    await run(() => s.send('done', data));
    expect(badge()).toBe(text);
    expect(onEnd).toHaveBeenCalledWith(code);
  });

  it('shows "(no output)" for a job that ended silently', async () => {
    const s = await mount();
    await run(() => s.send('done', 'exit=0'));
    expect(out()).toBe('(no output)');
  });

  it('keeps only the newest 400,000 characters', async () => {
    const s = await mount();
    const chunk = 'x'.repeat(99_999);
    await run(() => {
      s.send('output', 'FIRST' + chunk);
      for (let i = 0; i < 4; i++) s.send('output', chunk);
      s.send('output', 'LAST');
    });
    const text = out()!;
    expect(text.length).toBe(OUTPUT_LIMIT);
    expect(text.endsWith('LAST\n')).toBe(true);
    expect(text).not.toContain('FIRST');
  });

  it('shows nothing twice when a stream without ids replays after a reconnect', async () => {
    const s = await mount();
    await run(() => {
      s.open();
      s.send('output', 'one');
      s.dispatchEvent(new Event('error'));
      s.open();
      s.send('output', 'one\ntwo');
    });
    expect(out()).toBe('one\ntwo\n');
  });

  it('keeps what it has when the stream resumes after its last event id', async () => {
    const s = await mount();
    await run(() => {
      s.open();
      s.send('output', 'one', '4');
      s.dispatchEvent(new Event('error'));
      s.open();
      s.send('output', 'two', '8');
    });
    expect(out()).toBe('one\ntwo\n');
  });

  it('opens the full log in a new tab without an opener', async () => {
    const open = vi.fn();
    vi.stubGlobal('open', open);
    await mount('j1');
    await run(() => button('Full log')!.click());
    expect(open).toHaveBeenCalledWith('/api/jobs/j1/log', '_blank', 'noopener,noreferrer');
  });

  it('closes the old stream and starts over when the id changes or the panel goes', async () => {
    const a = await mount('a');
    await run(() => a.send('output', 'from a'));
    const b = await mount('b');
    expect(a.closed).toBe(true);
    expect(b.url).toBe('/api/jobs/b/sse');
    expect(out()).toBe('waiting for output…');
    await run(() => render(null, root));
    expect(b.closed).toBe(true);
  });

  it('ignores a failed view and shows "Job"', async () => {
    get.mockReset().mockRejectedValue(new Error('no such job'));
    await mount();
    expect(root.querySelector('.job-title')!.textContent).toBe('Job');
  });
});
