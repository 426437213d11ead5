import { AdminSettingsScreen } from './AdminSettings';
import { BruteForceScreen } from './BruteForce';
import { LogViewerScreen } from './LogViewer';
import { PanelSettingsScreen } from './PanelSettings';
import { changedEdits, filtersText, logReadPath, logSummary, settingRows } from './hostLogic';
import { button, buttons, choose, click, field, getCalls, gets, mount, postCalls, posts, root, rows, settle, type, useScreenRoot } from '../../test-utils';

let state: any;

beforeEach(() => {
  state = { session: { writes_enabled: true } };
});
useScreenRoot({ session: () => state, link: true });

const dryRun = { dry_run: true, title: 'Change', changes: [{ kind: 'file', target: '/x' }] };
const applied = { ok: true, result: { written: ['/x'] } };

describe('logic', () => {
  it('builds reads and their summary', () => {
    expect(logReadPath('messages', 200, '')).toBe('/api/admin/logs/messages?lines=200');
    expect(logReadPath('domain-a.test', 500, 're:^a b&c')).toBe(
      '/api/admin/logs/domain-a.test?lines=500&grep=re%3A%5Ea%20b%26c',
    );
    const read = (result: any) => ({ file: { path: '/var/log/messages' }, result: { size: 2048, lines: [], ...result } });
    expect(logSummary(read({ truncated: false }))).toBe('/var/log/messages · 2 KB');
    expect(logSummary(read({ truncated: true, matched: 3 }))).toBe(
      '/var/log/messages · 2 KB · 3 match(es) · showing the end of the file',
    );
  });

  it('lists settings: new keys first, then the filtered keys sorted', () => {
    const v = {
      effective: { port: '2222', writes: 'on', zed: '' },
      sources: { port: 'default', writes: 'custom', zed: 'directadmin' },
      custom: { writes: 'on' },
      zorvik_keys: ['port', 'writes'],
      override_path: '/c',
      da_conf_path: '/d',
    };
    const edits = { writes: 'on', motd: '', zed: 'x' };
    expect(changedEdits(v, edits)).toEqual({ motd: '', zed: 'x' });
    expect(settingRows(v, edits, '').map((r) => [r.key, r.value, r.source, r.zorvik, r.custom])).toEqual([
      ['motd', '', 'unsaved', false, false],
      ['port', '2222', 'default', true, false],
      ['writes', 'on', 'custom', true, true],
      ['zed', 'x', 'unsaved', false, false],
    ]);
    expect(settingRows(v, {}, ' POR ').map((r) => r.key)).toEqual(['port']);
    expect(filtersText({ dovecot1: 3, exim2: 1 })).toBe('dovecot1: 3, exim2: 1');
    expect(filtersText(null)).toBe('');
  });
});

describe('log viewer', () => {
  const catalogue = {
    logs: [
      { id: 'da-error', name: 'DirectAdmin error.log', group: 'DirectAdmin', size: 0, exists: false },
      { id: 'messages', name: 'messages', group: 'System', size: 1536, exists: true },
      { id: 'secure', name: 'secure', group: 'System', size: 10, exists: true },
    ],
  };
  const read = (lines: string[], extra = {}) => ({
    file: { path: '/var/log/messages' },
    result: { size: 1536, truncated: false, lines, ...extra },
  });

  it('opens the first log that exists and filters it', async () => {
    gets['/api/admin/logs'] = catalogue;
    gets['/api/admin/logs/messages?lines=200'] = read(['one', 'two']);
    gets['/api/admin/logs/messages?lines=200&grep=re%3Atw'] = read(['two'], { matched: 1 });
    gets['/api/admin/logs/messages?lines=5000&grep=re%3Atw'] = read([], { matched: 0, truncated: true });
    await mount(<LogViewerScreen />);
    const options = [...root.querySelectorAll('#log-file option')] as HTMLOptionElement[];
    expect(options.map((o) => [o.textContent, o.disabled])).toEqual([
      ['DirectAdmin error.log (not present)', true],
      ['messages (2 KB)', false],
      ['secure (10 B)', false],
    ]);
    expect([...root.querySelectorAll('optgroup')].map((g) => g.label)).toEqual(['DirectAdmin', 'System']);
    expect(root.querySelector('pre')!.textContent).toBe('one\ntwo');
    await type('Filter', '  re:tw ');
    await click('Filter');
    expect(root.textContent).toContain('/var/log/messages · 2 KB · 1 match(es)');
    expect(root.querySelector('pre')!.textContent).toBe('two');
    await choose('Lines', '5000');
    expect(root.querySelector('pre')!.textContent).toBe('(empty)');
    expect(root.textContent).toContain('0 match(es) · showing the end of the file');
    await click('Clear');
    expect(getCalls).not.toContain('/api/admin/logs/messages?lines=5000&grep=');
    expect(getCalls[getCalls.length - 1]).toBe('/api/admin/logs/messages?lines=5000');
  });
});

describe('brute force monitor', () => {
  const entry = (key: string, extra = {}) => ({
    key,
    total: 5,
    counts: { dovecot1: 3, exim2: 2 },
    first_entry: '0001-01-01T00:00:00Z',
    last_entry: '2026-01-02T03:04:05Z',
    ...extra,
  });
  const view = (extra = {}) => ({
    config: { enabled: true, brutecount: 20, ip_brutecount: 100, user_brutecount: 50, brute_force_time_limit: 1200 },
    firewall: 'csf',
    ips: [entry('192.0.2.1'), entry('192.0.2.2', { total: 1, counts: { sshd: 1 } })],
    users: null,
    log: [{ id: '1', time: '2026-01-02T03:04:05Z', ip: '192.0.2.1', filter: 'sshd', attempts: 2, log: 'x'.repeat(400) }],
    ...extra,
  });

  it('shows the counts and blocks an address in the firewall', async () => {
    gets['/api/admin/brute-force?log=200'] = view();
    posts['/api/admin/brute-force/block?dry_run=1'] = () => dryRun;
    posts['/api/admin/brute-force/block'] = () => applied;
    await mount(<BruteForceScreen />);
    expect(root.textContent).toContain(
      'Enabled · block after 20 attempts (IP 100, user 50) within 1200s · firewall: csf',
    );
    expect(buttons('IP addresses (2)').length).toBe(1);
    expect(buttons('Usernames (0)').length).toBe(1);
    expect(rows()[0].slice(0, 4)).toEqual(['192.0.2.1', '5', 'dovecot1: 3, exim2: 2', '—']);
    await click('Block in csf', 1);
    expect(postCalls).toEqual([
      ['/api/admin/brute-force/block?dry_run=1', { ip: '192.0.2.2', comment: 'brute force (1 attempts)' }],
    ]);
    await click('Block IP');
    expect(postCalls[1][0]).toBe('/api/admin/brute-force/block');
    expect(getCalls.filter((p) => p === '/api/admin/brute-force?log=200').length).toBe(2);
  });

  it('offers only clears without a firewall', async () => {
    gets['/api/admin/brute-force?log=200'] = view({ firewall: 'none' });
    posts['/api/admin/brute-force/clear?dry_run=1'] = () => dryRun;
    await mount(<BruteForceScreen />);
    expect(buttons('Unblock').length).toBe(0);
    expect(root.textContent).not.toContain('Block in');
    await click('Clear all IPs');
    expect(postCalls).toEqual([['/api/admin/brute-force/clear?dry_run=1', { ips: ['192.0.2.1', '192.0.2.2'] }]]);
    expect(root.querySelector('.review .primary')!.textContent).toBe('Clear');
    await click('Cancel');
    await click('Usernames (0)');
    expect(root.textContent).toContain('No usernames recorded.');
    await click('Log entries (1)');
    expect(rows()[0][4]).toBe('x'.repeat(300));
    await click('Clear log');
    expect(postCalls[1]).toEqual(['/api/admin/brute-force/clear?dry_run=1', { clear_log: true }]);
  });
});

describe('panel settings', () => {
  const view = {
    effective: { port: '2222', writes: 'on', servername: 'host.test' },
    sources: { port: 'default', writes: 'custom', servername: 'directadmin' },
    custom: { writes: 'on' },
    zorvik_keys: ['port', 'writes'],
    override_path: '/usr/local/zorvik/custom/zorvik.conf',
    da_conf_path: '/usr/local/directadmin/conf/directadmin.conf',
  };

  it('adds a key at the top, refuses an unchanged state and saves the edits', async () => {
    gets['/api/admin/zorvik-settings'] = view;
    posts['/api/admin/zorvik-settings?dry_run=1'] = () => dryRun;
    posts['/api/admin/zorvik-settings'] = () => applied;
    await mount(<PanelSettingsScreen />);
    expect(root.textContent).toContain('Changes are written only to /usr/local/zorvik/custom/zorvik.conf.');
    expect(button('Review 0 change(s)').disabled).toBe(true);
    await type('Value of port', '2222');  // the value in force: no change
    expect(button('Review 0 change(s)').disabled).toBe(true);
    await type('New key', ' motd ');
    await click('Add');
    expect(rows()[0][0]).toBe('motd ');
    expect(rows()[0][2]).toBe('unsaved');
    await type('Value of motd', 'hello');
    await type('Value of port', '2300');
    await click('Review 2 change(s)');
    expect(postCalls).toEqual([['/api/admin/zorvik-settings?dry_run=1', { set: { motd: 'hello', port: '2300' } }]]);
    await click('Save settings');
    expect(postCalls[1]).toEqual(['/api/admin/zorvik-settings', { set: { motd: 'hello', port: '2300' } }]);
    await click('OK');
    expect(button('Review 0 change(s)')).toBeTruthy();
    expect(root.textContent).toContain('3 settings. After saving, ZorvikPanel reloads its configuration');
  });

  it('removes an override', async () => {
    gets['/api/admin/zorvik-settings'] = view;
    posts['/api/admin/zorvik-settings?dry_run=1'] = () => dryRun;
    await mount(<PanelSettingsScreen />);
    expect(buttons('Remove override').length).toBe(1);
    await click('Remove override');
    expect(postCalls).toEqual([['/api/admin/zorvik-settings?dry_run=1', { unset: ['writes'] }]]);
  });
});

describe('admin settings', () => {
  it('filters on key or value and names the layers', async () => {
    gets['/api/admin/settings'] = {
      effective: { port: '2222', servername: 'host.test', empty_one: '' },
      sources: { port: 'default', servername: 'directadmin', empty_one: 'custom' },
      da_conf_path: '/d/directadmin.conf',
      override_path: '',
    };
    await mount(<AdminSettingsScreen />);
    expect(root.textContent).toContain('Built-in defaults, then /d/directadmin.conf, then no custom override.');
    expect(rows()).toEqual([
      ['empty_one', '(empty)', 'custom override'],
      ['port', '2222', 'default'],
      ['servername', 'host.test', 'directadmin.conf'],
    ]);
    await type('Filter settings', 'HOST');
    expect(rows()).toEqual([['servername', 'host.test', 'directadmin.conf']]);
    expect(root.textContent).toContain('1 settings');
    await settle();
    expect(field('Filter settings').value).toBe('HOST');
  });
});
