import { describe, expect, it } from 'vitest';
import type { Level, SessionState } from '../session/types';
import { resolveAddress } from './tree';

function signedIn(level: Level): SessionState {
  return {
    session: { username: 'bob', level, levels: [level], csrf: 't', servername: 's', writes_enabled: true },
    account: {},
    unread: 0,
    domains: [],
    features: {},
  };
}

// Knows one screen per level: "<level>/known" and "<level>/users/<name>".
function screens(level: Level, rest: string) {
  if (rest === 'known') return `${level}:known`;
  const m = /^users\/([^/]+)$/.exec(rest);
  return m ? `${level}:user ${m[1]}` : null;
}

describe('resolveAddress', () => {
  it.each([
    // address, loading, level (null: signed out), expected
    ['/login', true, null, { kind: 'login' }],
    ['/login', false, 'user', { kind: 'login' }],
    ['/user', true, null, { kind: 'loading' }],
    ['/', true, null, { kind: 'loading' }],
    ['/', false, null, { kind: 'redirect', to: '/login' }],
    ['/nowhere', false, null, { kind: 'redirect', to: '/login' }],
    ['/user/known', false, null, { kind: 'redirect', to: '/login' }],
    ['/', false, 'reseller', { kind: 'redirect', to: '/reseller' }],
    ['/nowhere', false, 'user', { kind: 'redirect', to: '/user' }],
    ['/admin', false, 'user', { kind: 'redirect', to: '/user' }],
    ['/admin/known', false, 'reseller', { kind: 'redirect', to: '/reseller' }],
    ['/user', false, 'admin', { kind: 'redirect', to: '/admin' }],
    ['/user', false, 'user', { kind: 'dashboard', level: 'user' }],
    ['/admin/', false, 'admin', { kind: 'dashboard', level: 'admin' }],
    ['/user/known', false, 'user', { kind: 'screen', level: 'user', screen: 'user:known' }],
    ['/reseller/users/carol', false, 'reseller', { kind: 'screen', level: 'reseller', screen: 'reseller:user carol' }],
    ['/user/missing', false, 'user', { kind: 'redirect', to: '/user' }],
    ['/user/known/deeper', false, 'user', { kind: 'redirect', to: '/user' }],
    ['/users', false, 'user', { kind: 'redirect', to: '/user' }],
  ] as const)('%s (loading %s, level %s)', (path, loading, level, want) => {
    const state = level === null ? null : signedIn(level);
    expect(resolveAddress(path, loading, state, screens)).toEqual(want);
  });
});
