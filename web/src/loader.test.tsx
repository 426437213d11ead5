import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, fakeFetch, reply, type SeenRequest } from './api/testing';
import { useLoader } from './loader';

type View = ReturnType<typeof useLoader<string>>;

let root: HTMLElement;
let last: View;

function Probe(props: { path: string | null }) {
  last = useLoader<string>(props.path);
  return null;
}

async function show(path: string | null) {
  await act(() => render(<Probe path={path} />, root));
}

// Every request waits until the test answers it.
function pendingFetch() {
  const answers = new Map<string, ReturnType<typeof deferred<Response>>[]>();
  const seen = fakeFetch((r: SeenRequest) => {
    const d = deferred<Response>();
    answers.set(r.path, [...(answers.get(r.path) ?? []), d]);
    return d.promise;
  });
  return {
    seen,
    async answer(path: string, body: object | string, status = 200) {
      const d = answers.get(path)!.shift()!;
      await act(async () => {
        d.resolve(reply({ status, statusText: status === 200 ? 'OK' : 'Bad', body }));
        await new Promise((r) => setTimeout(r, 0));
      });
    },
  };
}

beforeEach(() => {
  root = document.createElement('div');
});
afterEach(async () => {
  await act(() => render(null, root));
  vi.unstubAllGlobals();
});

describe('useLoader', () => {
  it('loads a path and keeps the old data while the next path loads', async () => {
    const f = pendingFetch();
    await show('/api/a');
    expect(last).toMatchObject({ data: undefined, loading: true, error: '' });
    await f.answer('/api/a', '"A"');
    expect(last).toMatchObject({ data: 'A', loading: false });

    await show('/api/b');
    expect(last).toMatchObject({ data: 'A', loading: true });
    await f.answer('/api/b', '"B"');
    expect(last).toMatchObject({ data: 'B', loading: false });
  });

  it('drops an answer for a path the screen has left', async () => {
    const f = pendingFetch();
    await show('/api/a');
    await show('/api/b');
    await f.answer('/api/b', '"B"');
    await f.answer('/api/a', '"A (late)"');
    expect(last).toMatchObject({ data: 'B', loading: false, error: '' });
  });

  it('drops an answer that arrives after the screen closed', async () => {
    const f = pendingFetch();
    await show('/api/a');
    const seen = last;
    await act(() => render(null, root));
    await f.answer('/api/a', '"A"');
    expect(last).toBe(seen);
    expect(last.data).toBeUndefined();
  });

  it('fetches nothing while the path is unknown', async () => {
    const f = pendingFetch();
    await show(null);
    expect(last).toMatchObject({ data: undefined, loading: false, error: '' });
    expect(f.seen).toHaveLength(0);
  });

  it('shows "<message> (<code>)" for a request error, and reload fetches again', async () => {
    const f = pendingFetch();
    await show('/api/a');
    await f.answer('/api/a', { error: { code: 'not_found', message: 'no such domain' } }, 404);
    expect(last).toMatchObject({ loading: false, error: 'no such domain (not_found)' });

    await act(() => last.reload());
    expect(last).toMatchObject({ loading: true, error: '' });
    await f.answer('/api/a', '"again"');
    expect(last).toMatchObject({ data: 'again', loading: false, error: '' });
    expect(f.seen.map((r) => r.path)).toEqual(['/api/a', '/api/a']);
  });

  it('shows the text of an error that is no request error', async () => {
    vi.stubGlobal('fetch', vi.fn(() => Promise.reject(new TypeError('Failed to fetch'))));
    await show('/api/a');
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(last).toMatchObject({ loading: false, error: 'Failed to fetch' });
  });
});
