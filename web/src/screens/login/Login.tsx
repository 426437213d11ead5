// The sign-in screen, with its two-step code step.
import { useEffect, useState } from 'preact/hooks';
import { apiGet, RequestError } from '../../api/client';
import { navigate } from '../../router';
import { useSession } from '../../session/store';
import './login.css';

// The sentence shown for a failed sign-in.
export function signInErrorText(e: unknown): string {
  if (e instanceof RequestError) {
    if (e.code === 'blocked') {
      return 'Too many failed attempts from this address. Wait a while, then try again.';
    }
    if (e.code === 'suspended') return 'This account is suspended. Contact your provider.';
    return "That username and password don't match.";
  }
  return "The server didn't respond. Check that ZorvikPanel is running.";
}

export function LoginScreen() {
  const { state, signIn } = useSession();
  const [version, setVersion] = useState('');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [codeStep, setCodeStep] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  useEffect(() => {
    let open = true;
    apiGet<{ version?: string }>('/api/version').then(
      (v) => {
        if (open && typeof v?.version === 'string') setVersion(v.version);
      },
      () => {},
    );
    return () => {
      open = false;
    };
  }, []);

  const level = state?.session.level;
  useEffect(() => {
    if (level) navigate('/' + level, { replace: true });
  }, [level]);

  async function submit(e: Event) {
    e.preventDefault();
    if (busy) return;
    setBusy(true);
    setError('');
    try {
      const result = await signIn(username.trim(), password, codeStep ? code : undefined);
      if (result === 'mfa_required') {
        setCodeStep(true);
        setCode('');
      }
    } catch (err) {
      setError(signInErrorText(err));
    } finally {
      setBusy(false);
    }
  }

  return (
    <main class="login">
      <div class="login-card">
        <div class="login-brand">
          <span class="login-mark" aria-hidden="true">
            <svg viewBox="0 0 32 32" width="32" height="32">
              <rect width="32" height="32" rx="6" fill="#0D6B86" />
              <path d="M9 8h14v3L13.5 21H23v3H9v-3l9.5-10H9z" fill="#fff" />
            </svg>
          </span>
          <span class="login-name">ZorvikPanel</span>
          {version && <span class="login-version">{'Version ' + version}</span>}
          <p class="login-tagline">Web hosting control panel</p>
        </div>
        <div class="login-form">
          <h1>{codeStep ? 'Two-step code' : 'Sign in'}</h1>
          {error && (
            <p class="login-error" role="alert">
              {error}
            </p>
          )}
          <form onSubmit={submit}>
            {codeStep ? (
              <div class="field">
                <label for="login-code">Enter the 6-digit code from your authenticator app</label>
                <input
                  id="login-code"
                  name="otp"
                  type="text"
                  inputMode="numeric"
                  pattern="[0-9]{6}"
                  minLength={6}
                  maxLength={6}
                  autocomplete="one-time-code"
                  required
                  autoFocus
                  value={code}
                  onInput={(e) => setCode(e.currentTarget.value.replace(/\D/g, '').slice(0, 6))}
                />
              </div>
            ) : (
              <>
                <div class="field">
                  <label for="login-username">Username</label>
                  <input
                    id="login-username"
                    name="username"
                    type="text"
                    autocomplete="username"
                    autoCapitalize="none"
                    spellcheck={false}
                    required
                    autoFocus
                    value={username}
                    onInput={(e) => setUsername(e.currentTarget.value)}
                  />
                </div>
                <div class="field">
                  <label for="login-password">Password</label>
                  <input
                    id="login-password"
                    name="password"
                    type="password"
                    autocomplete="current-password"
                    required
                    value={password}
                    onInput={(e) => setPassword(e.currentTarget.value)}
                  />
                </div>
              </>
            )}
            <button type="submit" class="primary" disabled={busy}>
              {busy ? 'Signing in…' : codeStep ? 'Verify' : 'Sign in'}
            </button>
          </form>
          {!codeStep && (
            <p class="login-hint">
              Resellers and administrators sign in as one of their users by writing{' '}
              <code>reseller|user</code> as the user name.
            </p>
          )}
        </div>
      </div>
    </main>
  );
}
