// The address tree: which page an address shows, or where it sends the
// browser instead. Pure, so the guards are tested without rendering.
import type { Level, SessionState } from '../session/types';

export type Resolved<S> =
  | { kind: 'login' }
  | { kind: 'loading' }
  | { kind: 'redirect'; to: string }
  | { kind: 'dashboard'; level: Level }
  | { kind: 'screen'; level: Level; screen: S };

const LEVELS: readonly string[] = ['admin', 'reseller', 'user'];

// `resolve` finds a screen of a level by the address below its branch
// ("login-keys" for "/user/login-keys"), or null.
export function resolveAddress<S>(
  path: string,
  loading: boolean,
  state: SessionState | null,
  resolve: (level: Level, rest: string) => S | null,
): Resolved<S> {
  if (path === '/login') return { kind: 'login' };
  if (loading) return { kind: 'loading' };
  if (!state) return { kind: 'redirect', to: '/login' };
  const level = state.session.level;
  const home = { kind: 'redirect', to: '/' + level } as const;
  const [, branch = '', ...rest] = path.split('/');
  if (!LEVELS.includes(branch)) return home;
  // The level guard: a branch shows only at its own level.
  if (branch !== level) return home;
  const below = rest.filter((p) => p !== '').join('/');
  if (below === '') return { kind: 'dashboard', level };
  const screen = resolve(level, below);
  return screen === null ? home : { kind: 'screen', level, screen };
}
