import { CronJobsScreen, OUT_OF_SYNC } from './CronJobs';
import { FtpManagementScreen } from './FtpManagement';
import { SiteBackupsScreen } from './SiteBackups';
import { SshKeysScreen } from './SshKeys';
import {
  backupItemLabel,
  editedJobBody,
  ftpCreateBody,
  ftpSubtitle,
  newJobBody,
  startDomain,
  tickedItems,
} from './logic';
import {
  button,
  click,
  field,
  getCalls,
  gets,
  mount,
  postCalls,
  posts,
  root,
  rows,
  settle,
  submit,
  type,
  useScreenRoot,
} from '../../test-utils';

let state: any;

beforeEach(() => {
  state = {
    session: { writes_enabled: true, active_domain: 'shop.test' },
    domains: ['bob.test', 'shop.test'],
    features: {},
  };
});
useScreenRoot({ session: () => state, link: true });

const dryRun = { dry_run: true, title: 'Change', changes: [{ kind: 'file', target: '/x' }] };
const applied = { ok: true, result: { written: ['/x'], tasks: [] } };

describe('logic', () => {
  it('counts the main account among the FTP accounts', () => {
    expect(ftpSubtitle(2, 5, 'bob')).toBe('3 of 5 accounts (the main account bob counts as one)');
    expect(ftpSubtitle(0, 'unlimited', 'bob')).toBe('1 of unlimited accounts (the main account bob counts as one)');
  });

  it('starts at the active domain when it is the account’s', () => {
    expect(startDomain(['a.test', 'b.test'], 'b.test')).toBe('b.test');
    expect(startDomain(['a.test', 'b.test'], 'other.test')).toBe('a.test');
    expect(startDomain([], undefined)).toBe('');
  });

  it('builds the bodies', () => {
    expect(ftpCreateBody({ domain: 'd', name: ' Web ', password: 'p', type: 'user', custom: 'x' })).toEqual({
      domain: 'd',
      name: 'web',
      password: 'p',
      type: 'user',
      custom: '',
    });
    expect(ftpCreateBody({ domain: 'd', name: 'w', password: 'p', type: 'custom', custom: 'up' }).custom).toBe('up');
    const fields = { minute: '0', hour: '3', day: '*', month: '*', weekday: '*' };
    expect(newJobBody(fields, '  run  ')).toEqual({ id: 0, ...fields, command: 'run' });
    const stored = { id: 4, minute: '1', hour: '1', day: '1', month: '1', weekday: '1', command: 'old' };
    expect(editedJobBody(stored, fields, ' new ')).toEqual({ id: 4, ...fields, command: 'new' });
    expect(backupItemLabel('email_data')).toBe('Email data (mail)');
    expect(backupItemLabel('new_kind')).toBe('new_kind');
    expect(tickedItems(['a', 'b', 'c'], { c: true, a: true, b: false })).toEqual(['a', 'c']);
  });
});

describe('cron jobs', () => {
  const job = { id: 3, minute: '*/5', hour: '*', day: '*', month: '*', weekday: '*', command: 'php run.php' };
  const listing = (extra = {}) => ({
    enabled: true,
    in_sync: true,
    jobs: [job],
    env: { MAILTO: 'ops@bob.test', PATH: '/usr/bin' },
    installed: '',
    ...extra,
  });

  it('lists the jobs and warns when the installed crontab differs', async () => {
    gets['/api/user/cron'] = listing({ in_sync: false });
    await mount(<CronJobsScreen />);
    expect(root.textContent).toContain('1 scheduled job(s)');
    expect(root.textContent).toContain(OUT_OF_SYNC);
    expect(rows()[0].slice(0, 6)).toEqual(['*/5', '*', '*', '*', '*', 'php run.php']);
    expect(field('MAILTO').value).toBe('ops@bob.test');
    expect(root.textContent).toContain('PATH/usr/bin');
  });

  it('shows no form and no warning while cron is disabled', async () => {
    gets['/api/user/cron'] = listing({ enabled: false, in_sync: false });
    await mount(<CronJobsScreen />);
    expect(root.textContent).toContain('Cron is disabled for this account');
    expect(root.textContent).not.toContain(OUT_OF_SYNC);
    expect(root.querySelector('form[aria-label="Add job"]')).toBeNull();
  });

  it('adds a job from a preset through review and apply', async () => {
    gets['/api/user/cron'] = listing();
    posts['/api/user/cron/jobs?dry_run=1'] = () => dryRun;
    posts['/api/user/cron/jobs'] = () => applied;
    await mount(<CronJobsScreen />);
    expect(field('Minute').value).toBe('*');
    await click('Daily at 03:00');
    expect(['Minute', 'Hour', 'Day', 'Month', 'Weekday'].map((l) => field(l).value)).toEqual(['0', '3', '*', '*', '*']);
    await type('Command', '  /usr/bin/backup.sh  ');
    await submit('Command');
    const body = { id: 0, minute: '0', hour: '3', day: '*', month: '*', weekday: '*', command: '/usr/bin/backup.sh' };
    expect(postCalls).toEqual([['/api/user/cron/jobs?dry_run=1', body]]);
    await click('Add job');
    expect(postCalls[1]).toEqual(['/api/user/cron/jobs', body]);
    expect(getCalls.filter((p) => p === '/api/user/cron')).toHaveLength(2);
  });

  it('edits a job with its record and the edits', async () => {
    gets['/api/user/cron'] = listing();
    posts['/api/user/cron/jobs/3?dry_run=1'] = () => dryRun;
    await mount(<CronJobsScreen />);
    await click('Edit');
    expect(root.textContent).toContain('Edit job #3');
    expect(field('Command').value).toBe('php run.php');
    await type('Hour', '4');
    await submit('Command');
    expect(postCalls).toEqual([['/api/user/cron/jobs/3?dry_run=1', { ...job, hour: '4' }]]);
    expect(button('Save job')).toBeTruthy();
    await click('Cancel');
    await click('Cancel edit');
    expect(root.textContent).toContain('Add job');
    expect(field('Command').value).toBe('');
  });

  it('deletes a job and saves the address', async () => {
    gets['/api/user/cron'] = listing();
    posts['/api/user/cron/jobs/delete?dry_run=1'] = () => dryRun;
    posts['/api/user/cron/mailto?dry_run=1'] = () => dryRun;
    await mount(<CronJobsScreen />);
    await click('Delete');
    expect(postCalls[0]).toEqual(['/api/user/cron/jobs/delete?dry_run=1', { ids: [3] }]);
    expect(button('Delete job')).toBeTruthy();
    await type('MAILTO', '  ');
    await submit('MAILTO');
    expect(postCalls[1]).toEqual(['/api/user/cron/mailto?dry_run=1', { mailto: '' }]);
  });
});

describe('FTP management', () => {
  const listing = {
    accounts: [
      { name: 'web', domain: 'bob.test', login: 'web@bob.test', path: '/home/bob/domains/bob.test/public_html', type: 'domain' },
      { name: 'up', domain: 'bob.test', login: 'up@bob.test', path: '/home/bob/up', type: 'custom' },
    ],
    limit: 5,
    system: 'bob',
    policy: { Difficult: false, MinLength: 8 },
  };

  it('lists the main account first and counts it', async () => {
    gets['/api/user/ftp'] = listing;
    await mount(<FtpManagementScreen />);
    expect(root.textContent).toContain('3 of 5 accounts (the main account bob counts as one)');
    expect(rows()).toEqual([
      ['bobmain account', '/home/bob', 'system', 'password: see Password'],
      ['web@bob.test', '/home/bob/domains/bob.test/public_html', 'domain', 'PasswordDelete'],
      ['up@bob.test', '/home/bob/up', 'custom', 'PasswordDelete'],
    ]);
  });

  it('creates an account in a custom folder', async () => {
    gets['/api/user/ftp'] = listing;
    posts['/api/user/ftp/accounts?dry_run=1'] = () => dryRun;
    await mount(<FtpManagementScreen />);
    expect(field('Domain').value).toBe('shop.test');
    expect(field('Domain web root (public_html)').checked).toBe(true);
    expect(root.textContent).toContain('at least 8 characters');
    await type('Login name', ' Deploy ');
    await type('Password', 'S3cret-pass');
    await settle(() => field('Custom path inside the home directory').click());
    await type('Path inside the home directory', 'sites/a');
    await submit('Login name');
    expect(postCalls).toEqual([
      [
        '/api/user/ftp/accounts?dry_run=1',
        { domain: 'shop.test', name: 'deploy', password: 'S3cret-pass', type: 'custom', custom: 'sites/a' },
      ],
    ]);
    expect(button('Create account')).toBeTruthy();
    for (const store of [localStorage, sessionStorage]) {
      for (let i = 0; i < store.length; i++) expect(store.getItem(store.key(i)!)).not.toContain('S3cret-pass');
    }
  });

  it('changes a password and deletes an account', async () => {
    gets['/api/user/ftp'] = listing;
    posts['/api/user/ftp/accounts/password?dry_run=1'] = () => dryRun;
    posts['/api/user/ftp/accounts/password'] = () => applied;
    posts['/api/user/ftp/accounts/delete?dry_run=1'] = () => dryRun;
    await mount(<FtpManagementScreen />);
    await click('Password', 1);
    expect(root.textContent).toContain('Password of up@bob.test');
    await type('New password', 'Other-pass-2');
    await submit('New password');
    expect(postCalls[0]).toEqual(['/api/user/ftp/accounts/password?dry_run=1', { login: 'up@bob.test', password: 'Other-pass-2' }]);
    await click('Change password');
    expect(postCalls[1][0]).toBe('/api/user/ftp/accounts/password');
    expect(root.textContent).toContain('Done.');
    await click('Delete');
    expect(postCalls[2]).toEqual(['/api/user/ftp/accounts/delete?dry_run=1', { login: 'web@bob.test' }]);
    expect(button('Delete FTP account')).toBeTruthy();
  });
});

describe('SSH keys', () => {
  const listing = {
    allowed: true,
    keys: [
      { type: 'ssh-ed25519', comment: '<b>laptop</b>', fingerprint: 'SHA256:aaa' },
      { type: 'ssh-rsa', comment: '', options: 'no-pty', fingerprint: 'SHA256:bbb', bits: 4096 },
    ],
    other_lines: 2,
    user: 'bob',
    host: 'panel.example.test',
  };

  it('lists the keys as text', async () => {
    gets['/api/user/ssh-keys'] = listing;
    await mount(<SshKeysScreen />);
    expect(rows()).toEqual([
      ['<b>laptop</b>', 'ssh-ed25519', 'SHA256:aaa', 'Remove'],
      ['(no comment)options: no-pty', 'ssh-rsa (4096 bits)', 'SHA256:bbb', 'Remove'],
    ]);
    expect(root.querySelector('b')).toBeNull();
    expect(root.textContent).toContain(
      '2 other line(s) in the file (comments or keys of unknown type) are kept as they are.',
    );
    expect(root.textContent).toContain('Connect with ssh bob@panel.example.test.');
  });

  it('says when SSH is off or there are no keys', async () => {
    gets['/api/user/ssh-keys'] = { allowed: false, keys: [] };
    await mount(<SshKeysScreen />);
    expect(root.textContent).toContain('SSH access is not enabled for your account.');
    expect(root.querySelector('textarea')).toBeNull();

    gets['/api/user/ssh-keys'] = { ...listing, keys: [], other_lines: 0 };
    await mount(<SshKeysScreen key="again" />);
    expect(root.textContent).toContain('No keys yet.');
    expect(root.textContent).not.toContain('other line(s)');
  });

  it('adds and removes keys through review', async () => {
    gets['/api/user/ssh-keys'] = listing;
    posts['/api/user/ssh-keys?dry_run=1'] = () => dryRun;
    posts['/api/user/ssh-keys'] = () => ({ ok: true, title: 'Add SSH key', changes: [] });
    posts['/api/user/ssh-keys/delete?dry_run=1'] = () => dryRun;
    await mount(<SshKeysScreen />);
    await type('Public key', 'ssh-ed25519 AAAA me@host\n');
    await submit('Public key');
    expect(postCalls[0]).toEqual(['/api/user/ssh-keys?dry_run=1', { key: 'ssh-ed25519 AAAA me@host\n' }]);
    await click('Add key');
    expect(postCalls[1][0]).toBe('/api/user/ssh-keys');
    expect(getCalls.filter((p) => p === '/api/user/ssh-keys')).toHaveLength(2);
    await click('OK');
    await click('Remove', 1);
    expect(postCalls[2]).toEqual(['/api/user/ssh-keys/delete?dry_run=1', { fingerprint: 'SHA256:bbb' }]);
    expect(button('Remove key')).toBeTruthy();
  });
});

describe('site backups', () => {
  const options = ['domain', 'email', 'database'];
  const listing = {
    options,
    backups: [{ name: 'site.tar.gz', size: 2048, time: '2026-03-01T10:00:00Z' }],
  };

  it('ticks every option and queues a backup of the ticked ones', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      gets['/api/user/backups'] = listing;
      posts['/api/user/backups?dry_run=1'] = () => dryRun;
      posts['/api/user/backups'] = () => ({ ok: true, result: { written: [], tasks: ['action=backup'] } });
      await mount(<SiteBackupsScreen />);
      expect(root.textContent).toContain('about a minute after the confirmation');
      expect(field('Website files').checked).toBe(true);
      expect(field('Databases (structure)').checked).toBe(true);
      await settle(() => field('Email accounts').click());
      await click('Review');
      expect(postCalls).toEqual([['/api/user/backups?dry_run=1', { items: ['domain', 'database'] }]]);
      await click('Create backup');
      expect(postCalls[1]).toEqual(['/api/user/backups', { items: ['domain', 'database'] }]);
      expect(getCalls.filter((p) => p === '/api/user/backups')).toHaveLength(1);
      await settle(() => vi.advanceTimersByTime(1500));
      expect(getCalls.filter((p) => p === '/api/user/backups')).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it('restores, deletes and downloads an archive', async () => {
    gets['/api/user/backups'] = listing;
    posts['/api/user/backups/site.tar.gz/restore?dry_run=1'] = () => dryRun;
    posts['/api/user/backups/site.tar.gz/delete?dry_run=1'] = () => dryRun;
    await mount(<SiteBackupsScreen />);
    expect(rows()[0].slice(0, 2)).toEqual(['site.tar.gz', '2 KB']);
    const link = root.querySelector('a')!;
    expect(link.getAttribute('href')).toBe('/api/user/backups/site.tar.gz/download');
    // The restore choices are their own, every option ticked at first.
    const restoreSet = [...root.querySelectorAll('fieldset')].find(
      (f) => f.querySelector('legend')!.textContent === 'Restore these items',
    )!;
    expect([...restoreSet.querySelectorAll('label')].map((l) => l.textContent)).toEqual([
      'Website files',
      'Email accounts',
      'Databases (structure)',
    ]);
    const restoreBox = document.getElementById('bk-restore-domain') as HTMLInputElement;
    expect(restoreBox.checked).toBe(true);
    await settle(() => restoreBox.click());
    await click('Restore');
    expect(postCalls[0]).toEqual(['/api/user/backups/site.tar.gz/restore?dry_run=1', { items: ['email', 'database'] }]);
    expect(button('Restore')).toBeTruthy();
    await click('Cancel');
    await click('Delete');
    expect(postCalls[1]).toEqual(['/api/user/backups/site.tar.gz/delete?dry_run=1', {}]);
    expect(button('Delete backup')).toBeTruthy();
  });

  it('says when there are no archives', async () => {
    gets['/api/user/backups'] = { options, backups: [] };
    await mount(<SiteBackupsScreen />);
    expect(root.textContent).toContain('No backups yet.');
    // Nothing to restore from: the restore choices wait for an archive.
    expect([...root.querySelectorAll('legend')].map((l) => l.textContent)).toEqual(['Back up these items']);
  });
});
