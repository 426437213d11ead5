import { RequestError } from '../../api/client';
import { LicenseScreen } from './License';
import { ProcessesScreen } from './Processes';
import { RebootScreen } from './Reboot';
import { ServicesScreen } from './Services';
import { AdminSystemInfoScreen, UserSystemInfoScreen } from './SystemInfo';
import { SystemPackagesScreen } from './SystemPackages';
import {
  actionDoneText,
  filterProcesses,
  fsLevel,
  inodeText,
  licenseRows,
  processSubtitle,
  uptimeText,
  type ProcessRow,
} from './sysLogic';
import { button, buttons, click, field, getCalls, gets, mount, postCalls, posts, root, rows, settle, type, useScreenRoot } from '../../test-utils';

let state: any;
vi.mock('../../jobs/JobPanel', () => ({ JobPanel: (p: any) => <div data-job={p.id}>job {p.id}</div> }));

beforeEach(() => {
  state = { session: { writes_enabled: true } };
});
afterEach(() => {
  vi.useRealTimers();
});
useScreenRoot({ session: () => state, link: true });

const proc = (pid: number, user: string, cpu: number, rss: number, command: string): ProcessRow => ({
  pid,
  user,
  cpu,
  rss,
  mem: 1,
  state: 'S',
  started: '2026-12-27 03:00:00',
  command,
});
const PROCS = [
  proc(10, 'root', 0.5, 300, '/usr/sbin/sshd -D'),
  proc(2000, 'alice', 12, 100, 'php-fpm: pool alice'),
  proc(300, 'bob', 3, 900, 'sleep 600'),
];

describe('logic', () => {
  it('filters and orders processes', () => {
    const pids = (f: string, o: any) => filterProcesses(PROCS, f, o).map((p) => p.pid);
    expect(pids('', 'cpu')).toEqual([2000, 300, 10]);
    expect(pids('', 'memory')).toEqual([300, 10, 2000]);
    expect(pids('', 'pid')).toEqual([10, 300, 2000]);
    expect(pids('', 'user')).toEqual([2000, 300, 10]);
    expect(pids(' ALICE ', 'cpu')).toEqual([2000]);
    expect(pids('sshd', 'cpu')).toEqual([10]);
    // A number matches a whole pid, not a part of one.
    expect(pids('300', 'cpu')).toEqual([300]);
    expect(pids('30', 'cpu')).toEqual([]);
  });

  it('texts', () => {
    expect(processSubtitle({ load1: 0.5, load5: 1, load15: 2.345, cpus: 4 }, 3)).toBe(
      'Load 0.50 / 1.00 / 2.35 on 4 CPU(s) · 3 processes',
    );
    expect(uptimeText(2 * 86400 + 3 * 3600 + 4 * 60 + 59)).toBe('2d 3h 4m');
    expect(actionDoneText('restart', 'httpd', '')).toBe('restart httpd: done');
    expect(actionDoneText('start', 'exim', 'ok')).toBe('start exim: done — ok');
    expect([fsLevel(79.9), fsLevel(80), fsLevel(94), fsLevel(95)]).toEqual(['', 'warn', 'warn', 'over']);
    expect([inodeText(25, 100), inodeText(1, 0)]).toEqual(['25 %', '—']);
    expect(licenseRows({ lid: '1', expiry: 'x', name: 'n' })).toEqual([
      ['expiry', 'x'],
      ['lid', '1'],
      ['name', 'n'],
    ]);
  });
});

const SERVICES = {
  services: [
    { name: 'httpd', monitored: true, unit: 'httpd', active: 'active', running: true, enabled: 'enabled', pid: 42, memory_bytes: 2048 },
    { name: 'exim', monitored: false, unit: 'exim', active: 'not-found', running: false, enabled: 'unknown' },
  ],
};

describe('service monitor', () => {
  it('lists the services with their actions', async () => {
    gets['/api/admin/services'] = SERVICES;
    await mount(<ServicesScreen />);
    expect(rows()).toEqual([
      ['httpd', 'active', 'httpd', 'enabled', '42', '2 KB', 'watch', 'ReloadRestartStop'],
      ['exim', 'not-found', 'exim', 'unknown', '—', '—', 'watch', 'Start'],
    ]);
    expect(root.querySelectorAll('tr.ui-muted')).toHaveLength(1);
  });

  it('starts at once and stops only after the inline confirmation', async () => {
    gets['/api/admin/services'] = SERVICES;
    posts['/api/admin/services/exim/start'] = () => ({ ok: true, output: '' });
    posts['/api/admin/services/httpd/stop'] = () => ({ ok: true, output: 'stopped' });
    await mount(<ServicesScreen />);
    await click('Start');
    expect(postCalls).toEqual([['/api/admin/services/exim/start', {}]]);
    expect(root.textContent).toContain('start exim: done');
    await click('Stop');
    expect(root.textContent).toContain('Stopping httpd interrupts everything that depends on it. Continue?');
    await click('Cancel');
    expect(postCalls).toHaveLength(1);
    await click('Stop');
    await click('Yes, stop');
    expect(postCalls[1]).toEqual(['/api/admin/services/httpd/stop', {}]);
    expect(root.textContent).toContain('stop httpd: done — stopped');
    expect(getCalls.filter((p) => p === '/api/admin/services')).toHaveLength(3);
  });

  it('shows a failed action and reviews the monitoring flag', async () => {
    gets['/api/admin/services'] = SERVICES;
    posts['/api/admin/services/httpd/reload'] = () => {
      throw new RequestError(500, 'failed', 'systemctl reload httpd: exit status 1');
    };
    posts['/api/admin/services/exim/monitor?dry_run=1'] = () => ({
      dry_run: true,
      title: 'Set exim monitoring ON',
      changes: [{ kind: 'file', target: '/x/services.status' }],
    });
    await mount(<ServicesScreen />);
    await click('Reload');
    expect(root.querySelector('[role="alert"]')!.textContent).toBe('systemctl reload httpd: exit status 1');
    await settle(() => field('watch').click());
    await settle(() => (root.querySelectorAll('input[type="checkbox"]')[1] as HTMLInputElement).click());
    expect(postCalls.at(-1)).toEqual(['/api/admin/services/exim/monitor?dry_run=1', { monitored: true }]);
    expect(root.textContent).toContain('Review: Set exim monitoring ON');
    expect(button('Save')).toBeTruthy();
  });
});

describe('process monitor', () => {
  const listing = { processes: PROCS, load: { load1: 0.25, load5: 0.5, load15: 0.75, cpus: 2 } };
  const refuse = () => {
    throw new RequestError(400, 'confirm_root', 'pid 10 (sshd) runs as root; confirm to kill a system process');
  };

  it('signals a process and reloads after the send', async () => {
    gets['/api/admin/processes'] = listing;
    posts['/api/admin/processes/300/kill'] = () => ({ ok: true, pid: 300, signal: 'terminated' });
    await mount(<ProcessesScreen />);
    expect(root.textContent).toContain('Load 0.25 / 0.50 / 0.75 on 2 CPU(s) · 3 processes');
    await type('Filter', 'sleep');
    expect(rows().map((r) => r[0])).toEqual(['300']);
    await click('Terminate');
    expect(postCalls).toEqual([['/api/admin/processes/300/kill', { signal: 'TERM', confirm_root: false }]]);
    expect(root.textContent).toContain('Sent TERM to 300 (sleep 600)');
  });

  it('"Kill anyway" repeats the chosen signal with confirm_root', async () => {
    gets['/api/admin/processes'] = listing;
    posts['/api/admin/processes/10/kill'] = (body) => (body.confirm_root ? { ok: true } : refuse());
    await mount(<ProcessesScreen />);
    await type('Filter', 'sshd');
    for (const [label, signal] of [
      ['Kill', 'KILL'],
      ['Terminate', 'TERM'],
    ]) {
      postCalls.length = 0;
      await click(label);
      expect(root.textContent).toContain(
        'PID 10 (/usr/sbin/sshd -D) runs as root. Killing system processes can take the server down.',
      );
      await click('Kill anyway');
      expect(postCalls).toEqual([
        ['/api/admin/processes/10/kill', { signal, confirm_root: false }],
        ['/api/admin/processes/10/kill', { signal, confirm_root: true }],
      ]);
      expect(root.textContent).toContain(`Sent ${signal} to 10`);
    }
    await click('Kill');
    await click('Cancel');
    expect(buttons('Kill anyway')).toHaveLength(0);
  });

  it('reloads every 5 seconds while auto-refresh is ticked', async () => {
    vi.useFakeTimers();
    gets['/api/admin/processes'] = listing;
    await mount(<ProcessesScreen />);
    const loads = () => getCalls.filter((p) => p === '/api/admin/processes').length;
    await settle(() => field('auto-refresh').click());
    await settle(() => vi.advanceTimersByTime(4_900));
    expect(loads()).toBe(1);
    for (let i = 0; i < 2; i++) await settle(() => vi.advanceTimersByTime(5_000));
    expect(loads()).toBe(3);
    await settle(() => field('auto-refresh').click());
    await settle(() => vi.advanceTimersByTime(10_000));
    expect(loads()).toBe(3);
  });
});

describe('system packages', () => {
  it('updates all or one package through review and follows the job', async () => {
    gets['/api/admin/system-packages'] = {
      manager: 'dnf',
      packages: [{ name: 'bash', version: '5.2', repo: 'baseos' }, { name: 'zlib', version: '1.3', repo: 'baseos', installed: '1.2' }],
    };
    posts['/api/admin/system-packages/update?dry_run=1'] = () => ({
      dry_run: true,
      title: 'Update system packages',
      changes: [{ kind: 'command', target: '/usr/bin/dnf -y update zlib' }],
    });
    posts['/api/admin/system-packages/update'] = () => ({ ok: true, job: { id: 'job123' } });
    await mount(<SystemPackagesScreen />);
    expect(root.textContent).toContain('2 update(s) available via dnf');
    expect(rows()).toEqual([
      ['bash', '—', '5.2', 'baseos', 'Update'],
      ['zlib', '1.2', '1.3', 'baseos', 'Update'],
    ]);
    await click('Update', 1);
    await click('Start update');
    expect(postCalls).toEqual([
      ['/api/admin/system-packages/update?dry_run=1', { packages: ['zlib'] }],
      ['/api/admin/system-packages/update', { packages: ['zlib'] }],
    ]);
    expect(root.querySelector('[data-job="job123"]')).toBeTruthy();
  });

  it('says when everything is up to date', async () => {
    gets['/api/admin/system-packages'] = { manager: 'apt-get', packages: [] };
    await mount(<SystemPackagesScreen />);
    expect(root.textContent).toContain('Everything is up to date.');
    expect(button('Update all').disabled).toBe(true);
  });
});

describe('reboot', () => {
  it('reviews only with a typed name', async () => {
    posts['/api/admin/reboot?dry_run=1'] = () => ({
      dry_run: true,
      title: 'Reboot server.example.test',
      changes: [{ kind: 'command', target: '/usr/sbin/shutdown -r +1 x' }],
    });
    await mount(<RebootScreen />);
    expect(button('Review').disabled).toBe(true);
    await type('server name', 'server.example.test');
    await click('Review');
    expect(postCalls).toEqual([['/api/admin/reboot?dry_run=1', { confirm: 'server.example.test' }]]);
    expect(button('Reboot in 1 minute')).toBeTruthy();
  });
});

describe('license and versions', () => {
  const base = { zorvik_version: '0.6.1', zorvik_build_time: '2026-12-01T00:00:00Z', directadmin_bin: '/usr/local/directadmin/directadmin', update_channel: 'current' };

  it('reports a missing executable', async () => {
    gets['/api/license'] = { ...base, directadmin_missing: true };
    await mount(<LicenseScreen />);
    expect(root.textContent).toContain('The directadmin binary was not found at /usr/local/directadmin/directadmin.');
    expect(root.textContent).not.toContain('License details');
  });

  it('shows the status lines sorted', async () => {
    gets['/api/license'] = { ...base, directadmin_version: 'v1.680', license: { lid: '7', expiry: '2027' } };
    await mount(<LicenseScreen />);
    expect(root.textContent).toContain('License details (as reported by DirectAdmin)');
    expect([...root.querySelectorAll('section[aria-label="License details"] dt')].map((d) => d.textContent)).toEqual([
      'expiry',
      'lid',
    ]);
  });

  it('shows a failed status run as a warning', async () => {
    gets['/api/license'] = { ...base, license_error: 'License is not valid' };
    await mount(<LicenseScreen />);
    expect(root.querySelector('[role="alert"]')!.textContent).toBe('License is not valid');
  });
});

describe('system information', () => {
  const facts = () => {
    gets['/api/info'] = { os: { pretty_name: 'Debian 12', family: 'debian', kernel: '6.1', arch: 'x86_64', hostname: 'h' } };
    gets['/api/system-info/load'] = { load1: 1.5, load5: 1, load15: 0.5, cpus: 4, running: 2, total: 300 };
    gets['/api/system-info/memory'] = { total: 4 * 2 ** 30, available: 2 ** 30, swap_total: 0, swap_free: 0, buffers: 0, cached: 0 };
    gets['/api/system-info/uptime'] = { seconds: 90061, since: '2026-12-26T02:00:00Z' };
    gets['/api/system-info/cpu'] = { model: 'EPYC', cores: 4 };
    gets['/api/system-info/services'] = { services: [{ name: 'httpd', running: true, active: 'active' }] };
  };

  it('shows the figures, and filesystems to administrators only', async () => {
    facts();
    gets['/api/system-info/fs'] = {
      filesystems: [{ mount: '/', device: '/dev/vda', type: 'ext4', total: 100, used: 96, available: 4, percent: 96, inode_used: 10, inode_total: 40 }],
    };
    await mount(<AdminSystemInfoScreen />);
    expect(root.textContent).toContain('1d 1h 1m');
    expect(root.textContent).toContain('3.00 GB');
    expect(root.textContent).toContain('Debian 12');
    expect(root.querySelector('.meter.over')).toBeTruthy();
    expect(rows()).toEqual([['/', '/dev/vda', 'ext4', '100 B', '96 B', '4 B', '96 %', '25 %']]);
    await mount(<UserSystemInfoScreen />);
    expect(getCalls.filter((p) => p === '/api/system-info/fs')).toHaveLength(1);
  });

  it('leaves out the operating system the server does not send (to users)', async () => {
    facts();
    gets['/api/info'] = { name: 'ZorvikPanel', servername: 'server.example.test' };
    await mount(<UserSystemInfoScreen />);
    expect(root.textContent).toContain('1d 1h 1m');
    expect(root.querySelector('[aria-label="Operating system"]')).toBeNull();
    expect(root.textContent).not.toContain('Distribution');
  });

  it('shows the first failure as the error', async () => {
    facts();
    gets['/api/system-info/load'] = new RequestError(403, 'forbidden', 'system info is disabled for this account');
    await mount(<UserSystemInfoScreen />);
    expect(root.querySelector('[role="alert"]')!.textContent).toContain('system info is disabled for this account');
  });
});
