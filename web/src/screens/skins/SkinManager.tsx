import { useState } from 'preact/hooks';
import { SKINS, skinOf, type SkinId } from '../../menu/skin';
import { useSession } from '../../session/store';
import { PageHeader } from '../../ui/page';
import './skins.css';

// Chooses the skin of this login; the choice is stored with the preferences.
export function SkinManager(_props: { params?: Record<string, string> }) {
  const { state, setPrefs } = useSession();
  const current = skinOf(state?.prefs);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  async function use(id: SkinId) {
    setBusy(true);
    setError('');
    try {
      await setPrefs({ skin: id });
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  }

  return (
    <>
      <PageHeader title="Skin Manager" subtitle="Your choice is saved for your login and follows you to any browser." />
      {error && (
        <p class="skins-error" role="alert">
          {error}
        </p>
      )}
      <div class="skins">
        {SKINS.map((s) => (
          <section class="skins-panel" key={s.id} aria-label={s.name}>
            <h2>
              {s.name}
              {s.id === current && <span class="skins-badge">in use</span>}
            </h2>
            <p>{s.description}</p>
            <button type="button" disabled={s.id === current || busy} onClick={() => use(s.id)}>
              Use this skin
            </button>
          </section>
        ))}
      </div>
      <p class="skins-note">
        The setting <code>default_skin</code> in the panel's custom configuration chooses the skin of logins that have
        not picked one (<code>zorvik</code> or <code>classic</code>). DirectAdmin's own skin setting is not changed.
      </p>
    </>
  );
}
