import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getCsrfToken, RequestError, setCsrfToken } from '../api/client';
import { deferred, fakeFetch, type Answer, type SeenRequest } from '../api/testing';
import { createSessionStore } from './store';

function stateReply(csrf: string, extra: object = {}) {
  return {
    session: { username: 'bob', level: 'user', levels: ['user'], csrf, servername: 'h', writes_enabled: true },
    account: { username: 'bob' },
    unread: 0,
    domains: ['example.com'],
    features: {},
    ...extra,
  };
}

// A small server: a session exists once /api/login succeeded; each state
// reply hands out a fresh token.
function fakeServer(opts: { mfa?: boolean } = {}) {
  let signedIn = false;
  let n = 0;
  const seen = fakeFetch((r: SeenRequest): Answer => {
    const body = r.body ? JSON.parse(r.body) : undefined;
    switch (r.path) {
      case '/api/session/state':
        return signedIn
          ? { body: stateReply(`state-${++n}`) }
          : { status: 401, body: { error: { code: 'unauthorized', message: 'authentication required' } } };
      case '/api/login':
        if (opts.mfa && !body.otp) return { body: { mfa_required: true } };
        if (opts.mfa && body.otp !== '123456') {
          return { status: 401, body: { error: { code: 'unauthorized', message: 'invalid two-step code' } } };
        }
        signedIn = true;
        return { body: { username: 'bob', csrf: 'login-token' } };
      case '/api/logout':
        signedIn = false;
        return { body: { ok: true } };
      case '/api/session/switch-level':
      case '/api/session/login-as/switch':
      case '/api/session/login-as/return':
        return { body: { csrf: 'switch-token' } };
    }
    return { status: 404, body: { error: { code: 'not_found', message: 'no such endpoint' } } };
  });
  return seen;
}

beforeEach(() => setCsrfToken(''));
afterEach(() => vi.unstubAllGlobals());

describe('session store', () => {
  it('reports loading until the first answer, then signed out on a 401', async () => {
    fakeServer();
    const store = createSessionStore();
    expect(store.get()).toEqual({ state: null, loading: true });
    await store.refresh();
    expect(store.get()).toEqual({ state: null, loading: false });
    expect(getCsrfToken()).toBe('');
  });

  it('signs in and out, carrying each token to the next POST', async () => {
    const seen = fakeServer();
    const store = createSessionStore();
    await store.refresh();
    expect(await store.signIn('bob', 'pw')).toBe('signed_in');
    expect(store.get().state?.session.username).toBe('bob');
    expect(getCsrfToken()).toBe('state-1');

    await store.switchLevel('user');
    expect(getCsrfToken()).toBe('state-2'); // the switch reply's token, then the state's
    await store.signOut();
    expect(store.get()).toEqual({ state: null, loading: false });
    expect(getCsrfToken()).toBe('');

    expect(seen.map((r) => [r.method, r.path, r.headers['x-csrf-token']])).toEqual([
      ['GET', '/api/session/state', undefined],
      ['POST', '/api/login', undefined],
      ['GET', '/api/session/state', undefined],
      ['POST', '/api/session/switch-level', 'state-1'],
      ['GET', '/api/session/state', undefined],
      ['POST', '/api/logout', 'state-2'],
    ]);
    expect(JSON.parse(seen[1].body!)).toEqual({ username: 'bob', password: 'pw' });
    expect(JSON.parse(seen[3].body!)).toEqual({ level: 'user' });
  });

  it('asks for the code step, and sends the code with the same name and password', async () => {
    const seen = fakeServer({ mfa: true });
    const store = createSessionStore();
    expect(await store.signIn('bob', 'pw')).toBe('mfa_required');
    expect(store.get().state).toBeNull();
    expect(getCsrfToken()).toBe('');

    const wrong = await store.signIn('bob', 'pw', '000000').catch((e) => e);
    expect(wrong).toBeInstanceOf(RequestError);
    expect(store.get().state).toBeNull();

    expect(await store.signIn('bob', 'pw', '123456')).toBe('signed_in');
    expect(seen.filter((r) => r.path === '/api/login').map((r) => JSON.parse(r.body!))).toEqual([
      { username: 'bob', password: 'pw' },
      { username: 'bob', password: 'pw', otp: '000000' },
      { username: 'bob', password: 'pw', otp: '123456' },
    ]);
  });

  it.each([
    ['actAs', (s: ReturnType<typeof createSessionStore>) => s.actAs('carol'), '/api/session/login-as/switch', { username: 'carol' }],
    ['returnToLogin', (s: ReturnType<typeof createSessionStore>) => s.returnToLogin(), '/api/session/login-as/return', {}],
  ])('%s posts its body and takes the reply token before the refresh', async (_n, act, path, body) => {
    const seen = fakeServer();
    const store = createSessionStore();
    await store.signIn('bob', 'pw');
    await act(store);
    const i = seen.findIndex((r) => r.path === path);
    expect(JSON.parse(seen[i].body!)).toEqual(body);
    expect(seen[i + 1].path).toBe('/api/session/state');
    expect(getCsrfToken()).toBe('state-2');
  });

  it('propagates failures other than a 401 and keeps the state', async () => {
    let fail = false;
    fakeFetch(() => (fail ? { status: 500, statusText: 'Internal Server Error' } : { body: stateReply('t') }));
    const store = createSessionStore();
    await store.refresh();
    fail = true;
    await expect(store.refresh()).rejects.toMatchObject({ status: 500, code: 'error' });
    expect(store.get().state?.session.csrf).toBe('t');
  });

  it('drops the answer of a refresh that a sign-out overtook', async () => {
    const late = deferred<Response>();
    fakeFetch((r) => (r.path === '/api/session/state' ? late.promise : { body: { ok: true } }));
    const store = createSessionStore();
    const pending = store.refresh();
    await store.signOut();
    late.resolve(new Response(JSON.stringify(stateReply('stale'))));
    await pending;
    expect(store.get().state).toBeNull();
    expect(getCsrfToken()).toBe('');
  });

  it('shows new preferences at once, sends only the changes, then keeps the reply', async () => {
    const answer = deferred<Response>();
    const seen = fakeFetch((r) =>
      r.path === '/api/prefs' ? answer.promise : { body: stateReply('t', { prefs: undefined }) },
    );
    const store = createSessionStore();
    await store.refresh();
    const changed = vi.fn();
    store.subscribe(changed);

    const done = store.setPrefs({ collapsed: { mail: true } });
    expect(store.get().state?.prefs).toEqual({ skin: 'zorvik', collapsed: { mail: true } });
    expect(changed).toHaveBeenCalledTimes(1);
    answer.resolve(new Response(JSON.stringify({ ok: true, prefs: { skin: 'classic', collapsed: { mail: true } } })));
    await done;
    expect(store.get().state?.prefs).toEqual({ skin: 'classic', collapsed: { mail: true } });
    expect(JSON.parse(seen[1].body!)).toEqual({ collapsed: { mail: true } });
  });

  it('merges preference changes over the ones the state holds', async () => {
    fakeFetch((r) =>
      r.path === '/api/prefs'
        ? new Promise<Answer>(() => {})
        : { body: stateReply('t', { prefs: { skin: 'classic', collapsed: { a: true }, dark: 'dark' } }) },
    );
    const store = createSessionStore();
    await store.refresh();
    void store.setPrefs({ skin: 'zorvik' });
    expect(store.get().state?.prefs).toEqual({ skin: 'zorvik', collapsed: { a: true }, dark: 'dark' });
  });
});
