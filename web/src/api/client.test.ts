import { afterEach, describe, expect, it, vi } from 'vitest';
import { apiGet, apiPost, RequestError, setCsrfToken } from './client';
import { fakeFetch } from './testing';

afterEach(() => {
  vi.unstubAllGlobals();
  setCsrfToken('');
});

describe('request headers and bodies', () => {
  it('sends a GET without body, content type or CSRF token, even with a token set', async () => {
    const seen = fakeFetch(() => ({ body: { ok: true } }));
    setCsrfToken('tok');
    expect(await apiGet('/api/x')).toEqual({ ok: true });
    expect(seen[0]).toMatchObject({ method: 'GET', path: '/api/x', body: undefined, credentials: 'same-origin' });
    expect(seen[0].headers).toEqual({ accept: 'application/json' });
  });

  it('sends "{}" for a POST without body, and the token only once one is set', async () => {
    const seen = fakeFetch(() => ({ body: {} }));
    await apiPost('/api/a');
    setCsrfToken('tok');
    await apiPost('/api/b', { level: 'user' });
    setCsrfToken('');
    await apiPost('/api/c', null);

    expect(seen.map((r) => r.body)).toEqual(['{}', '{"level":"user"}', '{}']);
    expect(seen.map((r) => r.headers['x-csrf-token'])).toEqual([undefined, 'tok', undefined]);
    for (const r of seen) {
      expect(r.method).toBe('POST');
      expect(r.headers['content-type']).toBe('application/json');
      expect(r.headers.accept).toBe('application/json');
      expect(r.credentials).toBe('same-origin');
    }
  });
});

describe('replies', () => {
  it.each([
    ['a JSON error', 403, 'Forbidden', { error: { code: 'forbidden', message: 'level not available' } }, 'forbidden', 'level not available'],
    ['a JSON error with an empty message', 405, 'Method Not Allowed', { error: { code: 'method_not_allowed', message: '' } }, 'method_not_allowed', 'Method Not Allowed'],
    ['JSON without an error object', 500, 'Internal Server Error', { oops: 1 }, 'error', 'Internal Server Error'],
    ['a non-JSON body', 502, 'Bad Gateway', '<html>bad gateway</html>', 'error', 'Bad Gateway'],
    ['an empty body', 503, 'Service Unavailable', '', 'error', 'Service Unavailable'],
  ])('maps %s to a request error', async (_name, status, statusText, body, code, message) => {
    fakeFetch(() => ({ status, statusText, body }));
    const err = await apiGet('/api/x').catch((e) => e);
    expect(err).toBeInstanceOf(RequestError);
    expect(err).toMatchObject({ status, code, message });
  });

  it.each([
    ['an empty body', 200, ''],
    ['an empty 204', 204, ''],
    ['text that is not JSON', 200, 'not json'],
  ])('yields no result and no error for a 2xx with %s', async (_name, status, body) => {
    fakeFetch(() => ({ status, body }));
    await expect(apiPost('/api/x')).resolves.toBeUndefined();
  });

  it('lets a request that gets no answer reject with the browser error', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    const err = await apiGet('/api/x').catch((e) => e);
    expect(err).toBeInstanceOf(TypeError);
    expect(err).not.toBeInstanceOf(RequestError);
  });
});
