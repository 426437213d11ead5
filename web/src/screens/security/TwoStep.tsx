// Two-step authentication for the panel's own sign-in: set up with a QR
// code, enable with a code from the app, disable through review. The
// secret and the one-time codes live only in this screen's state.
import { useState } from 'preact/hooks';
import { apiPost } from '../../api/client';
import { useLoader } from '../../loader';
import { errorText, useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { useSession } from '../../session/store';
import { LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { Field } from '../../ui/field';
import { QrImage } from './qr';
import './security.css';

interface TwoStepState {
  enabled?: boolean;
  scratch_remaining?: number;
  directadmin_enabled?: boolean;
}

export function TwoStepScreen(_props: { params?: Record<string, string> }) {
  const { state, refresh } = useSession();
  const acting = !!state?.session.login_as;
  const writes = state?.session.writes_enabled ?? true;
  const info = useLoader<TwoStepState>('/api/multi-factor-auth');

  const [setup, setSetup] = useState<{ secret: string; uri: string } | null>(null);
  const [codes, setCodes] = useState<string[] | null>(null);
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [disablePassword, setDisablePassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const disable = useChangeRequest('/api/multi-factor-auth/disable', () => {
    setDisablePassword('');
    info.reload();
    refresh().catch(() => {});
  });

  const startSetup = async () => {
    setBusy(true);
    setError('');
    try {
      const reply = await apiPost<{ secret: string; uri: string }>('/api/multi-factor-auth/otp/generate-secret', {});
      setSetup({ secret: String(reply?.secret ?? ''), uri: String(reply?.uri ?? '') });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const enable = async (e: Event) => {
    e.preventDefault();
    if (!setup) return;
    setBusy(true);
    setError('');
    try {
      const reply = await apiPost<{ scratch_codes?: string[] }>('/api/multi-factor-auth/enable', {
        secret: setup.secret,
        code,
        password,
      });
      setCodes(reply?.scratch_codes ?? []);
      setSetup(null);
      setCode('');
      setPassword('');
      info.reload();
      refresh().catch(() => {});
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const cancelSetup = () => {
    setSetup(null);
    setCode('');
    setPassword('');
    setError('');
  };

  const data = info.data;
  const subtitle = !data
    ? undefined
    : data.enabled
      ? `Enabled for ZorvikPanel logins · ${data.scratch_remaining ?? 0} one-time codes left`
      : 'Protect this account with a code from an authenticator app.';

  let body;
  if (info.loading && !data) {
    body = <Loading />;
  } else if (info.error && !data) {
    body = <LoadError error={info.error} />;
  } else if (codes) {
    body = (
      <section class="sec-secret" role="status">
        <p>
          <strong>Enabled.</strong>
        </p>
        <p>Save these one-time codes; each works once if you lose your phone:</p>
        <pre class="sec-secret-value">{codes.join('\n')}</pre>
        <button type="button" onClick={() => setCodes(null)}>
          Saved
        </button>
      </section>
    );
  } else if (setup) {
    body = (
      <section class="ui-panel">
        <h2>Scan, then confirm</h2>
        {setup.uri && <QrImage text={setup.uri} size={200} />}
        <dl class="sec-facts">
          <dt>Secret (manual entry)</dt>
          <dd>
            <code>{setup.secret}</code>
          </dd>
          <dt>Type</dt>
          <dd>Time-based, 6 digits, 30 s</dd>
        </dl>
        {error && (
          <p class="sec-error" role="alert">
            {error}
          </p>
        )}
        <form class="ui-form" onSubmit={enable}>
          <Field id="ts-code" label="Code from the app">
            <input
              id="ts-code"
              type="text"
              inputMode="numeric"
              autocomplete="one-time-code"
              pattern="[0-9]{6}"
              minLength={6}
              maxLength={6}
              required
              value={code}
              onInput={(e) => setCode(e.currentTarget.value)}
            />
          </Field>
          <Field id="ts-password" label="Current password">
            <input
              id="ts-password"
              type="password"
              autocomplete="current-password"
              value={password}
              onInput={(e) => setPassword(e.currentTarget.value)}
            />
          </Field>
          <div class="ui-actions">
            <button type="submit" class="primary" disabled={busy}>
              Enable
            </button>
            <button type="button" onClick={cancelSetup}>
              Cancel
            </button>
          </div>
        </form>
      </section>
    );
  } else if (!data?.enabled) {
    body = (
      <section class="ui-panel">
        {/* The result of a disable stays visible after the state reloads. */}
        {disable.done && <ReviewPanel req={disable} />}
        <p>
          {'Scan a QR code with any TOTP authenticator app and confirm with a code from it. ' +
            'Eight one-time backup codes are generated for when you lose your phone.'}
        </p>
        {error && (
          <p class="sec-error" role="alert">
            {error}
          </p>
        )}
        <button
          type="button"
          class="primary"
          disabled={busy || acting || !writes}
          title={writes ? undefined : 'Writes are disabled'}
          onClick={startSetup}
        >
          Set up
        </button>
      </section>
    );
  } else {
    body = (
      <section class="ui-panel">
        <h2>Disable</h2>
        <ReviewPanel req={disable} applyLabel="Disable two-step">
          <form
            class="ui-form"
            onSubmit={(e) => {
              e.preventDefault();
              void disable.start({ password: acting ? '' : disablePassword });
            }}
          >
            {!acting && (
              <Field id="ts-disable-password" label="Current password">
                <input
                  id="ts-disable-password"
                  type="password"
                  autocomplete="current-password"
                  value={disablePassword}
                  onInput={(e) => setDisablePassword(e.currentTarget.value)}
                />
              </Field>
            )}
            <div class="ui-actions">
              <button type="submit" disabled={acting || disable.busy}>
                Disable
              </button>
            </div>
          </form>
        </ReviewPanel>
      </section>
    );
  }

  return (
    <>
      <PageHeader title="Two-step authentication" subtitle={subtitle} />
      <ReadOnlyBanner />
      {data?.directadmin_enabled && (
        <p class="sec-note">
          {"DirectAdmin's own two-step authentication is also enabled for this account; " +
            "it keeps working on DirectAdmin's port independently."}
        </p>
      )}
      {acting && (
        <p class="sec-note">
          {'Two-step settings can only be changed by the account itself, not while signed in as the user.'}
        </p>
      )}
      {body}
    </>
  );
}
