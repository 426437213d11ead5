import { IMAPSyncScreen } from './IMAPSync';
import { button, click, field, gets, mount, postCalls, posts, root, settle, type, useScreenRoot } from '../../test-utils';

useScreenRoot({ session: () => ({ session: { writes_enabled: true } }), jobPanel: true });

const listing = (extra = {}) => ({
  allowed: true,
  installed: true,
  mailboxes: ['info@bob.test', 'sales@bob.test'],
  migrations: null,
  ...extra,
});

describe('IMAP Sync screen', () => {
  it('starts a migration through review, opens its log and empties the passwords', async () => {
    gets['/api/user/imapsync'] = listing();
    await mount(<IMAPSyncScreen />);
    expect(root.textContent).toContain('None yet.');
    expect(button('Start').disabled).toBe(true);
    await type('Its password', 'local-secret');
    await type('Other server (IMAP host)', 'imap.old.test');
    await type('User there', 'old');
    await type('Password there', 'remote-secret');
    await settle(() => field("don't verify the other server's certificate").click());
    expect(button('Start').disabled).toBe(false);

    posts['/api/user/imapsync?dry_run=1'] = () => ({ dry_run: true, title: 'IMAP Sync import', changes: [{ kind: 'command', target: 'imapsync old@imap.old.test:993 → info@bob.test (this server)' }] });
    posts['/api/user/imapsync'] = () => ({ ok: true, title: 'Migration started', changes: [], job: { id: 'job123' } });
    await click('Start');
    await click('Start migration');
    expect(postCalls[1]).toEqual([
      '/api/user/imapsync',
      {
        direction: 'import',
        mailbox: 'info@bob.test',
        local_password: 'local-secret',
        remote_host: 'imap.old.test',
        remote_port: 993,
        remote_user: 'old',
        remote_password: 'remote-secret',
        ssl: true,
        insecure_tls: true,
      },
    ]);
    expect(root.textContent).toContain('job log job123');
    await click('OK');
    expect(field('Its password').value).toBe('');
    expect(field('Password there').value).toBe('');
  });

  it('lists earlier runs and opens a run log on click', async () => {
    gets['/api/user/imapsync'] = listing({
      migrations: [{ id: 'm1', job_id: 'j1', started: '2026-01-01T00:00:00Z', direction: 'export', mailbox: 'info@bob.test', remote: 'u@h:993', status: 'failed (exit 3)' }],
    });
    await mount(<IMAPSyncScreen />);
    const row = root.querySelector('tbody tr') as HTMLElement;
    expect(row.textContent).toBe('2026-01-01T00:00:00Zexportinfo@bob.testu@h:993failed (exit 3)');
    await settle(() => row.click());
    expect(root.textContent).toContain('job log j1');
    await click('Close');
    expect(root.textContent).not.toContain('job log');
    await click('2026-01-01T00:00:00Z');
    expect(root.textContent).toContain('job log j1');
  });

  it('says when the feature is off or imapsync is missing', async () => {
    gets['/api/user/imapsync'] = listing({ allowed: false });
    await mount(<IMAPSyncScreen />);
    expect(root.textContent).toContain('IMAP Sync is not enabled for your account.');
    expect(root.querySelector('form')).toBeNull();
  });

  it('warns when imapsync is not installed', async () => {
    gets['/api/user/imapsync'] = listing({ installed: false });
    await mount(<IMAPSyncScreen />);
    expect(root.textContent).toContain('imapsync is not installed on this server.');
  });
});
