import { ClamAVScreen } from './ClamAV';
import { ClamAVOverviewScreen } from './ClamAVOverview';
import { homePath, openFindings, statusBadge } from './clamavLogic';
import { button, click, field, gets, mount, postCalls, posts, root, settle, type, useScreenRoot } from '../../test-utils';

// Read-only mode: scans still start, actions do not.

useScreenRoot({ session: () => ({ session: { writes_enabled: false } }), jobPanel: true });

const HOME = '/home/bob';
const infected = {
  id: 's1',
  job_id: 'j1',
  path: HOME,
  started: '2026-01-02T00:00:00Z',
  status: 'infected',
  found: [
    { path: HOME + '/a.php', signature: 'Php.Shell' },
    { path: HOME + '/b.php', signature: 'Eicar' },
  ],
  handled: { [HOME + '/a.php']: 'quarantined' },
};

describe('ClamAV logic', () => {
  it('labels statuses and shortens home paths', () => {
    expect(['clean', 'infected', 'running', 'stopped'].map((s) => statusBadge(s).label)).toEqual([
      'clean',
      'infected',
      'scanning',
      'error',
    ]);
    expect(homePath(HOME, HOME)).toBe('~');
    expect(homePath(HOME + '/domains/x', HOME)).toBe('~/domains/x');
    expect(homePath('/home/bobby/x', HOME)).toBe('/home/bobby/x');
    expect(openFindings(infected)).toEqual([HOME + '/b.php']);
  });
});

describe('ClamAV screen', () => {
  it('starts a scan in read-only mode through review and opens its report', async () => {
    gets['/api/user/clamav'] = { allowed: true, installed: true, engine: 'clamscan', home: HOME, scans: [] };
    await mount(<ClamAVScreen />);
    expect(root.textContent).toContain('No scans yet.');
    expect(root.textContent).toContain('engine: clamscan');
    await type('Folder (empty for the whole home)', 'domains');
    posts['/api/user/clamav/scan?dry_run=1'] = () => ({
      dry_run: true,
      title: 'Scan /home/bob/domains',
      changes: [{ kind: 'command', target: '/usr/bin/clamscan … /home/bob/domains' }],
      writes_enabled: true,
    });
    posts['/api/user/clamav/scan'] = () => ({ ok: true, title: 'Scan started', changes: [], scan: { id: 's2' } });
    gets['/api/user/clamav/scans/s2'] = {
      scan: { id: 's2', job_id: 'j2', path: HOME + '/domains', started: 'now', status: 'running' },
      quarantine: HOME + '/.zorvik-quarantine',
    };
    await click('Scan');
    expect(button('Start scan').disabled).toBe(false);
    await click('Start scan');
    expect(postCalls[1]).toEqual(['/api/user/clamav/scan', { path: 'domains' }]);
    expect(root.textContent).toContain('scanning ~/domains');
    expect(root.textContent).toContain('job log j2');
  });

  it('quarantines ticked open findings; handled ones have no box', async () => {
    gets['/api/user/clamav'] = { allowed: true, installed: true, home: HOME, scans: [{ ...infected, count: 2 }] };
    gets['/api/user/clamav/scans/s1'] = { scan: infected, quarantine: HOME + '/.zorvik-quarantine' };
    await mount(<ClamAVScreen />);
    expect(root.querySelector('tbody tr')!.textContent).toContain('2 found');
    await click('2026-01-02T00:00:00Z');
    expect(root.textContent).toContain('Quarantine moves files to /home/bob/.zorvik-quarantine with no permissions.');
    expect(root.querySelectorAll('input[type=checkbox]').length).toBe(1);
    expect(button('Quarantine 0').disabled).toBe(true);
    await click('Select all open');
    posts['/api/user/clamav/scans/s1/action?dry_run=1'] = () => ({
      dry_run: true,
      title: 'Quarantine 1 file(s)',
      changes: [{ kind: 'file', target: HOME + '/b.php' }],
      writes_enabled: false,
    });
    await click('Quarantine 1');
    expect(postCalls[0]).toEqual(['/api/user/clamav/scans/s1/action?dry_run=1', { action: 'quarantine', paths: [HOME + '/b.php'] }]);
    // Read-only mode: the action cannot be applied.
    expect(button('Apply').disabled).toBe(true);
  });

  it('says what stops a scan', async () => {
    gets['/api/user/clamav'] = { allowed: false, installed: true, scans: [] };
    await mount(<ClamAVScreen />);
    expect(root.textContent).toContain('ClamAV is not enabled for your account.');
  });

  it('says when no scanner is installed', async () => {
    gets['/api/user/clamav'] = { allowed: true, installed: false, scans: [] };
    await mount(<ClamAVScreen />);
    expect(root.textContent).toContain('ClamAV is not installed on this server.');
    expect(root.querySelector('form')).toBeNull();
  });

  it('explains a scan that did not finish cleanly', async () => {
    const failed = { ...infected, status: 'error', found: [] };
    gets['/api/user/clamav'] = { allowed: true, installed: true, home: HOME, scans: [failed] };
    gets['/api/user/clamav/scans/s1'] = { scan: failed };
    await mount(<ClamAVScreen />);
    await settle(() => (root.querySelector('tbody tr') as HTMLElement).click());
    expect(root.textContent).toContain('The scanner did not finish cleanly — see the scan log (Logs: job j1).');
  });
});

describe('ClamAV overview', () => {
  it('lists accounts with their open findings', async () => {
    gets['/api/admin/clamav'] = {
      installed: true,
      engine: 'clamdscan',
      accounts: [{ user: 'bob', last: '2026-01-02T00:00:00Z', status: 'infected', infected: 3, open: 2, scans: 4 }],
    };
    await mount(<ClamAVOverviewScreen />);
    expect(root.textContent).toContain('Engine: clamdscan');
    expect(root.querySelector('tbody tr')!.textContent).toBe('bob2026-01-02T00:00:00Zinfected324');
    expect((root.querySelector('tbody a') as HTMLAnchorElement).getAttribute('href')).toBe('/admin/users/bob');
  });

  it('says when nothing was scanned or no scanner is installed', async () => {
    gets['/api/admin/clamav'] = { installed: false, accounts: [] };
    await mount(<ClamAVOverviewScreen />);
    expect(root.textContent).toContain('ClamAV is not installed');
    expect(root.textContent).toContain('No account has run a scan yet.');
  });
});
