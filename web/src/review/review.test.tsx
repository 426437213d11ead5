import { render } from 'preact';
import { act } from 'preact/test-utils';
import { useState } from 'preact/hooks';
import { RequestError } from '../api/client';
import { firstActive, useChangeRequest, type ChangeRequest } from './change';
import { ReviewPanel } from '../ui/review';

const post = vi.fn();
vi.mock('../api/client', async (orig) => ({
  ...(await orig<typeof import('../api/client')>()),
  apiPost: (path: string, body?: unknown) => post(path, body),
}));

let writesEnabled = true;
vi.mock('../session/store', () => ({
  useSession: () => ({ state: { session: { writes_enabled: writesEnabled } } }),
}));

let req!: ChangeRequest;
let setName!: (v: string) => void;
const onDone = vi.fn();

// A screen with one form field wrapped by the review panel.
function Screen({ path }: { path: string }) {
  const [name, set] = useState('alpha');
  setName = set;
  req = useChangeRequest(path, onDone);
  return (
    <ReviewPanel req={req} applyLabel="Save">
      <form>
        <label>
          Name
          <input value={name} />
        </label>
        <button type="button" onClick={() => req.start({ name })}>
          Review
        </button>
      </form>
    </ReviewPanel>
  );
}

let root: HTMLElement;
beforeEach(() => {
  post.mockReset();
  onDone.mockReset();
  writesEnabled = true;
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
});

async function mount(path = '/api/thing') {
  await act(() => render(<Screen path={path} />, root));
}
async function run(fn: () => Promise<void> | void) {
  await act(async () => {
    await fn();
  });
}
function button(text: string): HTMLButtonElement {
  const b = [...root.querySelectorAll('button')].find((x) => x.textContent === text);
  if (!b) throw new Error(`no button ${text}: ${root.innerHTML}`);
  return b;
}
const preview = (changes: unknown[] = [{ kind: 'write', target: '/a.conf', why: 'name', diff: '+ x' }]) => ({
  dry_run: true,
  title: 'Save thing',
  changes,
});

describe('change request', () => {
  it.each([
    ['/api/thing', '/api/thing?dry_run=1'],
    ['/api/thing?domain=a.example', '/api/thing?domain=a.example&dry_run=1'],
  ])('dry run of %s goes to %s', async (path, url) => {
    await mount(path);
    post.mockResolvedValueOnce(preview());
    await run(() => req.start({ a: 1 }));
    expect(post).toHaveBeenCalledWith(url, { a: 1 });
  });

  it('startAt replaces __name__ with the URL-encoded name', async () => {
    await mount('/api/keys/__name__/delete');
    post.mockResolvedValueOnce(preview());
    await run(() => req.startAt('a b/c', {}));
    expect(post).toHaveBeenCalledWith('/api/keys/a%20b%2Fc/delete?dry_run=1', {});
    expect(req.pendingPath).toBe('/api/keys/a%20b%2Fc/delete');
  });

  it('applies exactly the previewed body and path, whatever the form holds by then', async () => {
    await mount();
    post.mockResolvedValueOnce(preview());
    await run(() => button('Review').click());
    expect(root.textContent).toContain('Review: Save thing');
    expect(root.querySelector('input')).toBeNull();
    await run(() => setName('changed'));

    const reply = { ok: true, result: { written: ['/a.conf'], tasks: [] } };
    post.mockResolvedValueOnce(reply);
    await run(() => button('Save').click());
    expect(post).toHaveBeenLastCalledWith('/api/thing', { name: 'alpha' });
    expect(onDone).toHaveBeenCalledWith(reply);
    expect(req.preview).toBeNull();
    expect(req.pendingPath).toBeNull();
    expect(root.textContent).toContain('Done. 1 file(s) written');

    await run(() => button('OK').click());
    expect(root.querySelector('input')!.value).toBe('changed');
  });

  it('confirm without a preview sends nothing', async () => {
    await mount();
    await run(() => req.confirm());
    expect(post).not.toHaveBeenCalled();
  });

  it('a refused dry run shows only its message in place of the form', async () => {
    await mount();
    post.mockRejectedValueOnce(new RequestError(400, 'invalid', 'invalid key name "-x"'));
    await run(() => req.start({ name: '-x' }));
    expect(root.textContent).toBe('invalid key name "-x"OK');
    expect(root.querySelector('input')).toBeNull();
    expect(req.busy).toBe(false);
    await run(() => button('OK').click());
    expect(root.querySelector('input')).not.toBeNull();
  });

  it('a failed apply keeps the preview and shows the error in it', async () => {
    await mount();
    post.mockResolvedValueOnce(preview());
    await run(() => req.start({}));
    post.mockRejectedValueOnce(new RequestError(403, 'read_only', 'writes are disabled'));
    await run(() => req.confirm());
    expect(req.preview).not.toBeNull();
    expect(root.textContent).toContain('Review: Save thing');
    expect(root.querySelector('[role=alert]')!.textContent).toBe('writes are disabled');
    expect(onDone).not.toHaveBeenCalled();
  });

  it('setError shows a client text; cancel clears it', async () => {
    await mount();
    await run(() => req.setError("The two new passwords don't match."));
    expect(root.textContent).toContain("The two new passwords don't match.");
    await run(() => req.cancel());
    expect(req.error).toBe('');
    expect(root.querySelector('input')).not.toBeNull();
  });

  it('is busy while a request runs', async () => {
    await mount();
    let finish!: (v: unknown) => void;
    post.mockReturnValueOnce(new Promise((r) => (finish = r)));
    await run(() => {
      void req.start({});
    });
    expect(req.busy).toBe(true);
    await run(async () => finish(preview()));
    expect(req.busy).toBe(false);
    post.mockReturnValueOnce(new Promise((r) => (finish = r)));
    await run(() => {
      void req.confirm();
    });
    expect(button('Applying…').disabled).toBe(true);
    expect(button('Cancel').disabled).toBe(true);
    await run(async () => finish({ ok: true, no_change: true }));
  });

  it('firstActive picks the first request with a preview, a result or an error', () => {
    const base = { preview: null, done: null, error: '' } as unknown as ChangeRequest;
    const withError = { ...base, error: 'x' };
    const withDone = { ...base, done: {} };
    expect(firstActive([base, withDone, withError])).toBe(withDone);
    expect(firstActive([base, base])).toBeNull();
  });
});

describe('review panel', () => {
  async function applied(reply: unknown) {
    await mount();
    post.mockResolvedValueOnce(preview());
    await run(() => req.start({}));
    post.mockResolvedValueOnce(reply);
    await run(() => req.confirm());
    return root.querySelector('[role=status]')!.textContent;
  }

  it.each([
    [{ ok: true, no_change: true, result: null }, 'Nothing to change.OK'],
    [
      { ok: true, result: { written: ['/a', '/b'], tasks: ['t1'], backup_dir: '/bk/1' } },
      'Done. 2 file(s) written, 1 task(s) queued for DirectAdmin (applied within a minute). Previous versions kept in /bk/1OK',
    ],
    [
      { ok: true, result: { written: [], tasks: ['t1'] } },
      'Done. 1 task(s) queued for DirectAdmin (applied within a minute)OK',
    ],
    [{ ok: true, result: { written: ['/a'], tasks: [] } }, 'Done. 1 file(s) written' + 'OK'],
    [{ ok: true, job: { id: 'j1' } }, 'Done.OK'],
  ])('applied reply %j reads %j', async (reply, text) => {
    expect(await applied(reply)).toBe(text);
  });

  it('tasks for the panel\'s own processor: the note names it and the screen refreshes once they ran', async () => {
    vi.useFakeTimers();
    try {
      await mount();
      const task = { kind: 'task', target: 'action=dns&do=add', why: "appended to task.queue for ZorvikPanel's task processor" };
      post.mockResolvedValueOnce(preview([task]));
      await run(() => req.start({}));
      const reply = { ok: true, result: { written: [], tasks: ['action=dns&do=add'] } };
      post.mockResolvedValueOnce(reply);
      await run(() => req.confirm());
      expect(root.querySelector('[role=status]')!.textContent).toBe(
        "Done. 1 task(s) handed to ZorvikPanel's task processor, which carries them out nowOK",
      );
      expect(onDone).toHaveBeenCalledTimes(1);
      await run(() => {
        vi.advanceTimersByTime(1500);
      });
      expect(onDone).toHaveBeenCalledTimes(2);
      expect(onDone).toHaveBeenLastCalledWith(reply);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a set the task processor refuses says why and cannot be applied', async () => {
    await mount();
    post.mockResolvedValueOnce(
      preview([
        { kind: 'write', target: '/a.conf' },
        {
          kind: 'task',
          target: 'action=rewrite&user=alice&value=httpd',
          why: "CANNOT RUN: rewrite/httpd: not handled by ZorvikPanel's task processor yet",
        },
      ]),
    );
    await run(() => req.start({}));
    expect(root.querySelector('[role=alert]')!.textContent).toBe(
      "This change cannot be applied: rewrite/httpd: not handled by ZorvikPanel's task processor yet " +
        '(task_processor=zorvik), and a change is applied whole or not at all, so nothing of it is written.',
    );
    expect(button('Save').disabled).toBe(true);
    expect(button('Cancel').disabled).toBe(false);
  });

  it('shows the backup directory as code', async () => {
    await applied({ ok: true, result: { written: ['/a'], backup_dir: '/bk/2' } });
    expect(root.querySelector('code')!.textContent).toBe('/bk/2');
  });

  it('lists each change with its badges, reason and diff', async () => {
    await mount();
    post.mockResolvedValueOnce(
      preview([
        { kind: 'write', target: '/a.conf', new: true, why: 'new key', diff: '+ key=1' },
        { kind: 'delete', target: '/b' },
      ]),
    );
    await run(() => req.start({}));
    const items = [...root.querySelectorAll('li')];
    expect(items.map((li) => li.textContent)).toEqual(['write /a.confnew — new key+ key=1', 'delete /b']);
    expect(items[0].querySelector('pre')!.textContent).toBe('+ key=1');
    expect(button('Save').disabled).toBe(false);
  });

  it('an empty preview says nothing would change and cannot be applied', async () => {
    await mount();
    post.mockResolvedValueOnce(preview([]));
    await run(() => req.start({}));
    expect(root.textContent).toContain('Nothing would change.');
    expect(button('Save').disabled).toBe(true);
  });

  it('apply is disabled in read-only mode', async () => {
    writesEnabled = false;
    await mount();
    post.mockResolvedValueOnce(preview());
    await run(() => req.start({}));
    const apply = button('Save');
    expect(apply.disabled).toBe(true);
    expect(apply.title).toBe('Writes are disabled');
    expect(root.textContent).toContain('read-only mode');
    expect(button('Cancel').disabled).toBe(false);
  });

  it('renders server text as text', async () => {
    await mount();
    post.mockResolvedValueOnce({ title: '<b>x</b>', changes: [{ kind: 'write', target: '<img src=x>' }] });
    await run(() => req.start({}));
    expect(root.querySelector('b, img')).toBeNull();
    expect(root.textContent).toContain('Review: <b>x</b>');
  });
});
