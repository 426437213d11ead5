// The page's one session store: what the server says about the signed-in
// person, kept in memory and shared by every screen through useSession().
import { useEffect, useState } from 'preact/hooks';
import { apiGet, apiPost, RequestError, setCsrfToken } from '../api/client';
import type { Level, Prefs, SessionState } from './types';

export type SignInResult = 'signed_in' | 'mfa_required';

export interface SessionSnapshot {
  state: SessionState | null;
  // True until the first session request has answered.
  loading: boolean;
}

export interface SessionStore {
  get(): SessionSnapshot;
  subscribe(listener: () => void): () => void;
  // Starts the first refresh unless it has run; safe to call repeatedly.
  start(): void;
  refresh(): Promise<void>;
  signIn(u: string, p: string, otp?: string): Promise<SignInResult>;
  signOut(): Promise<void>;
  switchLevel(l: Level): Promise<void>;
  actAs(user: string): Promise<void>;
  returnToLogin(): Promise<void>;
  setPrefs(changes: Partial<Prefs>): Promise<void>;
}

export function createSessionStore(): SessionStore {
  let snap: SessionSnapshot = { state: null, loading: true };
  let started = false;
  // Bumped by every refresh and sign-out: an answer to an older refresh
  // never overwrites what a newer one (or a sign-out) set.
  let generation = 0;
  const listeners = new Set<() => void>();

  function publish(next: SessionSnapshot) {
    snap = next;
    for (const l of [...listeners]) l();
  }

  async function refresh(): Promise<void> {
    const mine = ++generation;
    try {
      const reply = await apiGet<SessionState>('/api/session/state');
      if (mine !== generation) return;
      setCsrfToken(reply?.session?.csrf ?? '');
      publish({ state: { ...reply, domains: reply.domains ?? [] }, loading: false });
    } catch (e) {
      if (mine !== generation) return;
      if (e instanceof RequestError && e.status === 401) {
        setCsrfToken('');
        publish({ state: null, loading: false });
        return;
      }
      if (snap.loading) publish({ ...snap, loading: false });
      throw e;
    }
  }

  // The switching replies carry the new token; the state follows.
  async function switched(path: string, body?: unknown): Promise<void> {
    const reply = await apiPost<{ csrf?: string }>(path, body);
    setCsrfToken(reply?.csrf ?? '');
    await refresh();
  }

  return {
    get: () => snap,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start() {
      if (started) return;
      started = true;
      refresh().catch(() => {});
    },
    refresh,
    async signIn(u, p, otp) {
      const body: Record<string, string> = { username: u, password: p };
      if (otp !== undefined) body.otp = otp;
      const reply = await apiPost<{ mfa_required?: boolean; csrf?: string }>('/api/login', body);
      if (reply?.mfa_required === true) return 'mfa_required';
      setCsrfToken(reply?.csrf ?? '');
      await refresh();
      return 'signed_in';
    },
    async signOut() {
      generation++;
      try {
        await apiPost('/api/logout');
      } finally {
        setCsrfToken('');
        publish({ state: null, loading: false });
      }
    },
    switchLevel: (level) => switched('/api/session/switch-level', { level }),
    actAs: (username) => switched('/api/session/login-as/switch', { username }),
    returnToLogin: () => switched('/api/session/login-as/return'),
    async setPrefs(changes) {
      // Shown at once; the server's answer is what stays.
      if (snap.state) {
        const merged = { ...(snap.state.prefs ?? { skin: 'zorvik' }), ...changes };
        publish({ ...snap, state: { ...snap.state, prefs: merged } });
      }
      const reply = await apiPost<{ prefs?: Prefs }>('/api/prefs', changes);
      if (snap.state && reply?.prefs) {
        publish({ ...snap, state: { ...snap.state, prefs: reply.prefs } });
      }
    },
  };
}

// The store of this page.
export const sessionStore = createSessionStore();

export function useSession() {
  const [snap, setSnap] = useState(sessionStore.get());
  useEffect(() => {
    const update = () => setSnap(sessionStore.get());
    const off = sessionStore.subscribe(update);
    update();
    sessionStore.start();
    return off;
  }, []);
  return {
    state: snap.state,
    loading: snap.loading,
    refresh: sessionStore.refresh,
    signIn: sessionStore.signIn,
    signOut: sessionStore.signOut,
    switchLevel: sessionStore.switchLevel,
    actAs: sessionStore.actAs,
    returnToLogin: sessionStore.returnToLogin,
    setPrefs: sessionStore.setPrefs,
  };
}
