import { AdminBackupsScreen } from './AdminBackups';
import { backupLabel, cronWhere, cronWho, restoreBody } from './logic';
import { button, click, field, getCalls, mount, postCalls, posts, gets, root, settle, useScreenRoot } from '../../test-utils';

let state: any;

beforeEach(() => {
  state = { session: { writes_enabled: true } };
});
useScreenRoot({ session: () => state, link: true });

const cron = (extra = {}) => ({
  id: '1',
  minute: '0',
  hour: '3',
  dayofmonth: '*',
  month: '*',
  dayofweek: '*',
  who: 'selected',
  users: ['alice', 'bob'],
  where: 'local',
  local_path: '/backup',
  ...extra,
});
const view = (extra = {}) => ({
  config: {},
  path: '/home/admin/admin_backups',
  users: ['alice', 'bob', 'carol'],
  crons: [cron(), cron({ id: '2', who: 'all', users: [], where: 'ftp', local_path: '' })],
  files: [
    { name: 'user.admin.alice.tar.gz', creator: 'admin', user: 'alice', size: 2048, mtime: '2026-01-02T03:04:05Z' },
    { name: 'user.resel.bob.tar', creator: 'resel', user: 'bob', size: 10, mtime: '2026-01-01T03:04:05Z' },
  ],
  ips: ['192.0.2.1', '192.0.2.2'],
  ...extra,
});
const dryRun = { dry_run: true, title: 'Change', changes: [{ kind: 'task', target: 'action=backup' }] };
const applied = { ok: true, result: { tasks: ['action=backup'] } };
const tick = (label: string) => settle(() => field(label).click());

describe('logic', () => {
  it('labels and bodies', () => {
    expect(backupLabel(0)).toBe('Back up all users');
    expect(backupLabel(2)).toBe('Back up 2 user(s)');
    expect(cronWho(cron())).toBe('alice, bob');
    expect(cronWho(cron({ who: 'all' }))).toBe('all users');
    expect(cronWhere(cron())).toBe('local /backup');
    expect(restoreBody(['f'], 'file', '192.0.2.1')).toEqual({ files: ['f'], ip_choice: 'file', ip: '' });
    expect(restoreBody(['f'], 'select', '192.0.2.1')).toEqual({ files: ['f'], ip_choice: 'select', ip: '192.0.2.1' });
  });
});

describe('admin backups', () => {
  it('shows the folder, the schedules and the archives', async () => {
    gets['/api/admin/backups'] = view();
    await mount(<AdminBackupsScreen />);
    expect(root.textContent).toContain('/home/admin/admin_backups');
    const table = root.querySelector('table[aria-label="Scheduled backups"]')!;
    const rows = [...table.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
    expect(rows).toEqual([
      ['0', '3', '*', '*', '*', 'alice, bob', 'local /backup'],
      ['0', '3', '*', '*', '*', 'all users', 'ftp'],
    ]);
    expect(root.textContent).toContain('user.admin.alice.tar.gz');
    expect(button('Restore 0 file(s)').disabled).toBe(true);
  });

  it('says what is missing', async () => {
    gets['/api/admin/backups'] = view({ path: '', crons: null, files: [], users: null });
    await mount(<AdminBackupsScreen />);
    expect(root.textContent).toContain('no local path configured');
    expect(root.textContent).toContain('None scheduled (set them in DirectAdmin for now).');
    // Without a folder the empty state names none.
    expect(root.querySelector('section[aria-labelledby="ab-restore-h"]')!.textContent).toBe('RestoreNo backup files.');
    expect(button('Back up all users')).toBeTruthy();
  });

  it('names the folder it found no archives in', async () => {
    gets['/api/admin/backups'] = view({ files: [] });
    await mount(<AdminBackupsScreen />);
    expect(root.textContent).toContain('No backup files in /home/admin/admin_backups.');
  });

  it('queues a backup of the ticked users and clears the ticks', async () => {
    gets['/api/admin/backups'] = view();
    posts['/api/admin/backups/run?dry_run=1'] = () => dryRun;
    posts['/api/admin/backups/run'] = () => applied;
    await mount(<AdminBackupsScreen />);
    await tick('carol');
    await tick('alice');
    await click('Back up 2 user(s)');
    expect(postCalls).toEqual([['/api/admin/backups/run?dry_run=1', { users: ['alice', 'carol'] }]]);
    await click('Queue backup');
    expect(postCalls[1]).toEqual(['/api/admin/backups/run', { users: ['alice', 'carol'] }]);
    await click('OK');
    expect(button('Back up all users')).toBeTruthy();
  });

  it('queues a restore with an assigned address and deletes a file', async () => {
    gets['/api/admin/backups'] = view();
    posts['/api/admin/backups/restore?dry_run=1'] = () => dryRun;
    posts['/api/admin/backups/delete?dry_run=1'] = () => dryRun;
    posts['/api/admin/backups/delete'] = () => applied;
    await mount(<AdminBackupsScreen />);
    await tick('Choose user.resel.bob.tar');
    await tick('Assign IP:');
    await settle(() => {
      const s = field('IP to assign') as unknown as HTMLSelectElement;
      s.value = '192.0.2.2';
      s.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await click('Restore 1 file(s)');
    expect(postCalls).toEqual([
      ['/api/admin/backups/restore?dry_run=1', { files: ['user.resel.bob.tar'], ip_choice: 'select', ip: '192.0.2.2' }],
    ]);
    await click('Cancel');
    await click('Delete', 0);
    await click('Delete file');
    expect(postCalls.slice(1)).toEqual([
      ['/api/admin/backups/delete?dry_run=1', { file: 'user.admin.alice.tar.gz' }],
      ['/api/admin/backups/delete', { file: 'user.admin.alice.tar.gz' }],
    ]);
    expect(getCalls.filter((p) => p === '/api/admin/backups')).toHaveLength(2);
  });
});
