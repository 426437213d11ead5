// Controls both skins put in their top bars: the level switcher, the
// acting-as indicator, the skin selector and sign-out.
import { useState } from 'preact/hooks';
import { skinOf } from '../menu/skin';
import { navigate } from '../router';
import { useSession } from '../session/store';
import type { Level } from '../session/types';

const LEVELS: Level[] = ['admin', 'reseller', 'user'];

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// Runs one session action at a time and keeps its failure text.
function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  async function run(fn: () => Promise<void>) {
    setBusy(true);
    setError('');
    try {
      await fn();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }
  return { busy, error, run };
}

function ActionError({ error }: { error: string }) {
  return error ? (
    <span class="shell-error" role="alert">
      {error}
    </span>
  ) : null;
}

export function LevelSwitcher() {
  const { state, switchLevel } = useSession();
  const { busy, error, run } = useAction();
  if (!state) return null;
  const { level, levels } = state.session;
  return (
    <div class="levels" role="group" aria-label="Level">
      {LEVELS.map((l) => (
        <button
          key={l}
          type="button"
          class="level-btn"
          aria-pressed={l === level ? 'true' : 'false'}
          disabled={busy || !levels.includes(l)}
          onClick={() =>
            run(async () => {
              if (l !== level) await switchLevel(l);
              navigate('/' + l);
            })
          }
        >
          {l}
        </button>
      ))}
      <ActionError error={error} />
    </div>
  );
}

export function ActingAs() {
  const { state, returnToLogin } = useSession();
  const { busy, error, run } = useAction();
  const loginAs = state?.session.login_as;
  if (!state || !loginAs) return null;
  return (
    <div class="acting-as">
      <span>
        Acting as <strong>{state.session.username}</strong>
      </span>
      <button
        type="button"
        disabled={busy}
        onClick={() =>
          run(async () => {
            await returnToLogin();
            navigate('/');
          })
        }
      >
        Return to {loginAs}
      </button>
      <ActionError error={error} />
    </div>
  );
}

let selectIds = 0;

export function SkinSelect() {
  const { state, setPrefs } = useSession();
  const { busy, error, run } = useAction();
  const [id] = useState(() => 'skin-select-' + ++selectIds);
  const skin = skinOf(state?.prefs);
  return (
    <div class="skin-select">
      <label for={id}>Skin</label>
      <select
        id={id}
        value={skin}
        disabled={busy}
        onChange={(e) => {
          const next = (e.currentTarget as HTMLSelectElement).value;
          run(() => setPrefs({ skin: next }));
        }}
      >
        <option value="zorvik">ZorvikPanel skin</option>
        <option value="classic">Classic (Evolution-style)</option>
      </select>
      <ActionError error={error} />
    </div>
  );
}

export function SignOut() {
  const { signOut } = useSession();
  const { busy, error, run } = useAction();
  return (
    <>
      <button
        type="button"
        class="sign-out"
        disabled={busy}
        onClick={() =>
          run(async () => {
            await signOut();
            navigate('/login');
          })
        }
      >
        Sign out
      </button>
      <ActionError error={error} />
    </>
  );
}
