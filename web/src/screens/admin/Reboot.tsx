// Reboot server: the server name typed as confirmation, then review and
// apply of the reboot one minute ahead.
import { useState } from 'preact/hooks';
import { useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { PageHeader, ReadOnlyBanner } from '../../ui/page';
import './systools.css';

export function RebootScreen(_props: { params?: Record<string, string> }) {
  const [confirm, setConfirm] = useState('');
  const reboot = useChangeRequest('/api/admin/reboot');
  return (
    <>
      <PageHeader title="Reboot server" />
      <ReadOnlyBanner />
      <ReviewPanel req={reboot} applyLabel="Reboot in 1 minute">
        <form
          class="sys-panel"
          onSubmit={(e) => {
            e.preventDefault();
            if (confirm !== '') void reboot.start({ confirm });
          }}
        >
          <p>
            A reboot disconnects every site, mailbox and FTP session for a few minutes. Type the server's name to
            confirm it.
          </p>
          <label for="reboot-name">server name</label>{' '}
          <input id="reboot-name" value={confirm} onInput={(e) => setConfirm(e.currentTarget.value)} />{' '}
          <button type="submit" disabled={confirm === '' || reboot.busy}>
            Review
          </button>
        </form>
      </ReviewPanel>
    </>
  );
}
