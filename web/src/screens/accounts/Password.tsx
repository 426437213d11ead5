// The account's own password change, through review. While an administrator
// or reseller acts as the account, the current password is not asked.
import { useState } from 'preact/hooks';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { useSession } from '../../session/store';
import { PageHeader, ReadOnlyBanner } from '../../ui/page';
import { PasswordField } from '../../ui/password-field';
import { ReviewSubmit } from '../../ui/review';
import { passwordChange } from './manageLogic';
import { Field } from '../../ui/field';

export function PasswordScreen(_props: { params?: Record<string, string> }) {
  const { state } = useSession();
  const actingAs = Boolean(state?.session.login_as);
  const [current, setCurrent] = useState('');
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const req = useChangeRequest('/api/change-password', () => {
    setCurrent('');
    setPassword('');
    setRepeat('');
  });

  const submit = (e: Event) => {
    e.preventDefault();
    const change = passwordChange(actingAs ? '' : current, password, repeat);
    if ('error' in change) {
      req.setError(change.error);
      return;
    }
    req.start(change.body);
  };

  return (
    <>
      <PageHeader title="Password" />
      <ReadOnlyBanner />
      <section class="ui-panel" aria-label="Change password">
        <ReviewPanel req={req} applyLabel="Change password">
          <form class="ui-form" onSubmit={submit}>
            <p class="ui-hint">
              The new password is set for the panel, SSH, FTP and the system mailbox. Your other
              sessions are signed out after the change.
            </p>
            {!actingAs && (
              <Field id="pw-current" label="Current password">
                <input
                  id="pw-current"
                  type="password"
                  autocomplete="current-password"
                  value={current}
                  onInput={(e) => setCurrent((e.target as HTMLInputElement).value)}
                />
              </Field>
            )}
            <PasswordField
              label="New password"
              value={password}
              generateFor={state?.password_policy}
              onInput={setPassword}
            />
            <Field id="pw-repeat" label="Repeat new password">
              <input
                id="pw-repeat"
                type="password"
                autocomplete="new-password"
                value={repeat}
                onInput={(e) => setRepeat((e.target as HTMLInputElement).value)}
              />
            </Field>
            <ReviewSubmit disabled={req.busy} />
          </form>
        </ReviewPanel>
      </section>
    </>
  );
}
