import { AdminAccountScreen, ResellerAccountScreen } from './AccountDetail';
import { AdminAdminsScreen, AdminResellersScreen, AdminUsersScreen, ResellerUsersScreen } from './AccountLists';
import { UserBandwidthScreen, UserDiskScreen } from './Breakdowns';
import {
  barWidths,
  bySize,
  countedBytes,
  domainCell,
  domainStatus,
  filterRows,
  monthChoices,
  newestFirst,
  sslText,
  typeLabel,
  type AccountRow,
} from './logic';
import { AdminStatsScreen, ResellerStatsScreen, UserStatsScreen } from './Stats';
import { buttons, choose, click, getCalls, gets, mount, root, rows, type, useScreenRoot } from '../../test-utils';

let state: any;
const actAs = vi.fn(async (_name: string) => {});
vi.mock('../../session/store', () => ({
  useSession: () => ({ state, actAs }),
}));
const navigate = vi.fn();
vi.mock('../../router', () => ({
  Link: (p: any) => <a href={p.href}>{p.children}</a>,
  navigate: (to: string) => navigate(to),
}));

beforeEach(() => {
  state = { session: { username: 'admin', level: 'admin', writes_enabled: true }, features: {} };
  actAs.mockClear();
  navigate.mockClear();
});
useScreenRoot();

const row = (over: Partial<AccountRow>): AccountRow => ({
  username: '',
  usertype: 'user',
  creator: 'admin',
  package: 'basic',
  domain: '',
  domains: [],
  ip: '192.0.2.10',
  email: '',
  suspended: false,
  date_created: '2024-08-30T16:20:45Z',
  quota_used: 10,
  quota_limit: 1024,
  bandwidth_used: 5,
  bandwidth_limit: 'unlimited',
  vdomains_used: 1,
  vdomains_limit: 3,
  ...over,
});

const bob = row({
  username: 'bob',
  creator: 'resel',
  package: 'starter',
  domain: 'bob.test',
  domains: ['bob.test'],
  email: 'bob@bob.test',
});
const alice = row({
  username: 'alice',
  domain: 'alice.test',
  domains: ['alice.test', 'alice-shop.test'],
  email: 'alice@mail.example',
  package: 'Gold',
});
const carol = row({ username: 'carol', domain: 'carol.test', domains: ['carol.test'], suspended: true });
const admin = row({ username: 'admin', usertype: 'admin', domain: 'admin.test', domains: ['admin.test'] });
const resel = row({
  username: 'resel',
  usertype: 'reseller',
  domain: 'resel.test',
  domains: ['resel.test'],
  nusers_used: 1,
  nusers_limit: 10,
});

const rowOf = (name: string) =>
  [...root.querySelectorAll('tbody tr')].find((tr) => tr.querySelector('td')?.textContent === name)!;
const headers = () => [...root.querySelectorAll('thead th')].map((th) => th.textContent);

describe('logic', () => {
  it('filters on name, domain, email, package, creator and every domain', () => {
    const all = [alice, bob, carol];
    const cases: [string, string[]][] = [
      ['', ['alice', 'bob', 'carol']],
      ['  BOB ', ['bob']],
      ['shop', ['alice']],
      ['mail.example', ['alice']],
      ['gold', ['alice']],
      ['resel', ['bob']],
      ['.test', ['alice', 'bob', 'carol']],
      ['nobody', []],
    ];
    for (const [q, want] of cases) {
      expect(filterRows(all, q).map((r) => r.username), q).toEqual(want);
    }
    expect(filterRows([row({ username: 'x', domains: null })], 'y')).toEqual([]);
  });

  it('writes the cells', () => {
    expect(typeLabel('admin')).toBe('reseller (admin)');
    expect(typeLabel('reseller')).toBe('reseller');
    expect(domainCell(alice)).toBe('alice.test +1');
    expect(domainCell(bob)).toBe('bob.test');
    expect(domainCell(row({ domain: 'x.test', domains: null }))).toBe('x.test');
    const ssl: [boolean, boolean, boolean, string][] = [
      [false, true, true, 'off'],
      [true, false, true, 'no cert'],
      [true, true, false, 'on'],
      [true, true, true, 'forced'],
    ];
    for (const [on, cert, force, want] of ssl) {
      expect(sslText({ ssl: on, has_cert: cert, force_ssl: force })).toBe(want);
    }
    expect(domainStatus({ suspended: true, active: false })).toBe('suspended');
    expect(domainStatus({ suspended: false, active: false })).toBe('inactive');
    expect(domainStatus({ suspended: false, active: true })).toBe('active');
  });

  it('orders months, days and locations', () => {
    const h = (month: string) => ({ month, bandwidth: 0, quota: 0, inode: 0 });
    expect(newestFirst([h('2024-01'), h('2024-11'), h('2023-12')]).map((m) => m.month)).toEqual([
      '2024-11',
      '2024-01',
      '2023-12',
    ]);
    expect(newestFirst(null)).toEqual([]);
    expect(monthChoices(['2024-01', '2024-03'])).toEqual([
      { value: '', label: 'Current month' },
      { value: '2024-03', label: '2024-03' },
      { value: '2024-01', label: '2024-01' },
    ]);
    const day = (total: number) => ({ date: '', http: 0, http_ul: 0, ftp: 0, email: 0, email_count: 0, imap: 0, pop: 0, da: 0, total });
    expect(barWidths([day(50), day(200), day(0)])).toEqual([25, 100, 0]);
    expect(barWidths([day(0), day(0)])).toEqual([0, 0]);
    const e = (key: string, size: number, counted: boolean) => ({ key, descriptor: key, size, counted });
    const entries = [e('a', 10, true), e('b', 300, false), e('c', 20, true)];
    expect(bySize(entries).map((x) => x.key)).toEqual(['b', 'c', 'a']);
    expect(countedBytes(entries)).toBe(30);
    expect(countedBytes(null)).toBe(0);
  });
});

describe('account lists', () => {
  it('shows every account with warnings, filter and counter', async () => {
    gets['/api/admin/users'] = {
      users: [admin, alice, bob, carol],
      warnings: ['dave: open user.conf: permission denied'],
    };
    await mount(<AdminUsersScreen />);
    expect(root.querySelector('h1')!.textContent).toBe('Show all users');
    expect(root.querySelector('[role=alert]')!.textContent).toContain('dave: open user.conf: permission denied');
    expect(headers()).toEqual([
      'Username',
      'Domain',
      'Type',
      'Package',
      'Creator',
      'IP',
      'Disk',
      'Bandwidth',
      'Domains',
      'Created',
      'Status',
      'Actions',
    ]);
    expect(root.textContent).toContain('4 of 4');
    expect(rowOf('admin').textContent).toContain('reseller (admin)');
    expect(rowOf('alice').textContent).toContain('alice.test +1');
    expect(rowOf('alice').querySelector('a')!.getAttribute('href')).toBe('/admin/users/alice');
    expect(rows()[2][8]).toBe('1 / 3');
    // The signed-in account's own row has no "Sign in as".
    expect(rowOf('admin').querySelector('button')).toBeNull();
    expect(rowOf('bob').querySelector('button')!.textContent).toBe('Sign in as');
    expect(rowOf('carol').className).toBe('av-muted');
    expect(rowOf('carol').textContent).toContain('suspended');

    await type('Filter', ' BOB');
    expect(rows().map((r) => r[0])).toEqual(['bob']);
    expect(root.textContent).toContain('1 of 4');
    await type('Filter', 'zzz');
    expect(root.textContent).toContain('No accounts match.');
    expect(root.textContent).toContain('0 of 4');
  });

  it('signs in as an account and opens the user level', async () => {
    gets['/api/admin/users'] = { users: [admin, bob] };
    await mount(<AdminUsersScreen />);
    expect(root.querySelector('[role=alert]')).toBeNull();
    await click('Sign in as');
    expect(actAs).toHaveBeenCalledWith('bob');
    expect(navigate).toHaveBeenCalledWith('/user');
  });

  it('shows Users for resellers and Domains elsewhere', async () => {
    gets['/api/admin/resellers'] = { resellers: [admin, resel] };
    await mount(<AdminResellersScreen />);
    expect(root.textContent).toContain('Administrators are listed here too, as in DirectAdmin.');
    expect(headers()).toContain('Users');
    expect(headers()).not.toContain('Type');
    expect(headers()).not.toContain('Creator');
    expect(rowOf('resel').textContent).toContain('1 / 10');
    // An administrator's row without reseller counters.
    expect(rows()[0][6]).toBe('— / —');
  });

  it('lists administrators without packages, and a reseller its own users', async () => {
    gets['/api/admin/admins'] = { admins: [admin] };
    await mount(<AdminAdminsScreen />);
    expect(root.querySelector('h1')!.textContent).toBe('List administrators');
    expect(headers()).not.toContain('Package');
    expect(headers()).toContain('Domains');

    state.session = { username: 'resel', level: 'reseller' };
    gets['/api/reseller/users'] = { users: [] };
    await mount(<ResellerUsersScreen />);
    expect(root.querySelector('h1')!.textContent).toBe('List users');
    expect(root.textContent).toContain('0 of 0');
    expect(root.textContent).toContain('No accounts match.');
  });

  it('shows a failed load', async () => {
    gets['/api/reseller/users'] = new Error('boom');
    await mount(<ResellerUsersScreen />);
    expect(root.textContent).toContain("Couldn't load this page: boom");
  });
});

const detail = (over: any = {}) => ({
  account: {
    username: 'bob',
    usertype: 'user',
    creator: 'resel',
    domain: 'bob.test',
    package: 'starter',
    email: 'bob@bob.test',
    ip: '192.0.2.20',
    ns1: 'ns1.example.test',
    ns2: 'ns2.example.test',
    skin: 'evolution',
    language: 'en',
    suspended: false,
    twostep_auth: false,
    date_created: '2024-08-30T16:20:45Z',
    limits: { quota: 1024, vdomains: 1 },
    features: { php: true, ssh: false },
    raw: { zoom: '100', creator: 'resel', bandwidth: '5120' },
  },
  usage: {
    rows: { quota: { used: 310.3, limit: 1024, percent: 30.3 }, vdomains: { used: 1, limit: 1, percent: 100 } },
    db_quota: 2097152,
    email_quota: 1048576,
    email_deliveries_outgoing: 3,
  },
  ips: [],
  domains: [
    {
      domain: 'bob.test',
      defaultdomain: true,
      active: true,
      suspended: false,
      ips: ['192.0.2.20'],
      php: true,
      ssl: true,
      force_ssl: false,
      has_cert: true,
      bandwidth: 'unlimited',
      quota: 'unlimited',
      bandwidth_used: 5.4,
      quota_used: 310.3,
      subdomains: ['www', 'shop'],
      pointers: [],
    },
  ],
  history: [
    { month: '2024-09', bandwidth: 2048, quota: 300, inode: 4000 },
    { month: '2024-10', bandwidth: 1024, quota: 310, inode: 4580 },
  ],
  ...over,
});

describe('account detail', () => {
  it('shows usage, domains, history and configuration in tabs', async () => {
    gets['/api/admin/users/bob'] = detail();
    await mount(<AdminAccountScreen params={{ name: 'bob' }} />);
    expect(root.querySelector('nav')!.textContent).toBe('Show all users');
    expect(root.querySelector('h1')!.textContent).toBe('bob');
    expect(root.textContent).toContain('user · bob.test · created by resel on 30 Aug 2024');
    expect(root.querySelector('a[href="/admin/users/bob/manage"]')!.textContent).toBe('Manage');
    expect(buttons('Sign in as bob').length).toBe(1);
    expect(root.textContent).not.toContain('This account is suspended.');
    // Usage: no user_ip.list falls back to the account's IP; bytes shown in MB.
    expect(root.textContent).toContain('IP addresses192.0.2.20');
    expect(root.textContent).toContain('Database disk2 MB');
    expect(root.textContent).toContain('Email disk1 MB');
    expect(root.textContent).toContain('Two-step authoff');
    expect(root.textContent).not.toContain('Reseller allowances');

    await click('Domains');
    expect(rows()).toEqual([
      ['bob.testdefault', '192.0.2.20', '310.3 MB unlimited', '5.4 MB unlimited', 'on', 'on', '2', '0', 'active'],
    ]);
    await click('History');
    expect(rows().map((r) => r[0])).toEqual(['2024-10', '2024-09']);
    expect(rows()[1]).toEqual(['2024-09', '2 GB', '300 MB', '4,000']);
    await click('Configuration');
    expect(root.textContent).toContain('Raw configuration as stored by DirectAdmin. Secrets are not shown.');
    expect(rows()).toEqual([
      ['bandwidth', '5120'],
      ['creator', 'resel'],
      ['zoom', '100'],
    ]);
  });

  it('shows a reseller its user, and a reseller account its allowances', async () => {
    state.session = { username: 'resel', level: 'reseller' };
    gets['/api/reseller/users/resel'] = detail({
      account: { ...detail().account, username: 'resel', usertype: 'reseller', suspended: true },
      ips: ['192.0.2.20', '192.0.2.21'],
      domains: [],
      history: [],
      reseller: { limits: { nusers: 10, quota: 'unlimited' } },
      users: ['bob', 'dave'],
    });
    await mount(<ResellerAccountScreen params={{ name: 'resel' }} />);
    expect(getCalls).toEqual(['/api/reseller/users/resel']);
    expect(root.querySelector('nav')!.textContent).toBe('List users');
    expect(root.querySelector('a[href="/reseller/users/resel/manage"]')).not.toBeNull();
    // Not for oneself.
    expect(buttons('Sign in as resel').length).toBe(0);
    expect(root.textContent).toContain('This account is suspended.');
    expect(root.textContent).toContain('IP addresses192.0.2.20, 192.0.2.21');
    expect(root.textContent).toContain('Reseller allowances');
    expect(root.textContent).toContain('2 users: bob, dave');
    await click('Domains');
    expect(root.textContent).toContain('No domains.');
    await click('History');
    expect(root.textContent).toContain('No monthly history recorded yet.');
  });

  it('lists the users of an administrator without reseller.conf', async () => {
    gets['/api/admin/users/root2'] = detail({
      account: { ...detail().account, username: 'root2', usertype: 'admin' },
      users: [],
    });
    await mount(<AdminAccountScreen params={{ name: 'root2' }} />);
    expect(root.textContent).toContain('Reseller allowances');
    expect(root.textContent).toContain('0 users: none');
    expect(root.querySelectorAll('.limits-table').length).toBe(1);
  });

  it('shows a refusal', async () => {
    state.session = { username: 'resel', level: 'reseller' };
    const { RequestError } = await import('../../api/client');
    gets['/api/reseller/users/alice'] = new RequestError(403, 'forbidden', 'not your user');
    await mount(<ResellerAccountScreen params={{ name: 'alice' }} />);
    expect(root.textContent).toContain('not your user (forbidden)');
  });
});

describe('statistics', () => {
  it('shows the server totals', async () => {
    gets['/api/admin/stats'] = {
      usage: { quota: 2048, bandwidth: 512, vdomains: 5 },
      allocation: { vdomains: 20, quota: 'unlimited' },
      history: [{ month: '2024-10', bandwidth: 1, quota: 2, inode: 3, nusers: 4 }],
      counts: { admin: 1, reseller: 1, user: 3, suspended: 1 },
      high_uid: 1004,
      high_gid: 0,
    };
    await mount(<AdminStatsScreen />);
    const text = root.textContent!;
    for (const part of [
      'Users3',
      'Resellers1',
      'Administrators1',
      'Suspended1',
      'Disk used2 GB',
      'Bandwidth this month512 MB',
      'Used vs. allocated',
      'Highest uid1004',
      'Highest gid0',
    ]) {
      expect(text).toContain(part);
    }
    expect(rows().find((r) => r[0] === '2024-10')).toEqual(['2024-10', '1 MB', '2 MB', '3']);
  });

  it('shows a reseller its usage, allocation and settings', async () => {
    gets['/api/reseller/stats'] = {
      config: { ip: 'shared', oversell: false, ns1: 'ns1.x.test', ns2: 'ns2.x.test', limits: { nusers: 10 } },
      usage: { rows: { nusers: { used: 1, limit: 10, percent: 10 } } },
      allocation: { nusers: 4 },
      history: null,
    };
    await mount(<ResellerStatsScreen />);
    const text = root.textContent!;
    expect(text).toContain('Usage against your limits');
    expect(text).toContain('Allocated to users');
    expect(text).toContain('IP assignmentshared');
    expect(text).toContain('Oversellnot allowed');
    expect(text).toContain('Name serversns1.x.test, ns2.x.test');
    expect(text).toContain('No monthly history recorded yet.');
  });

  it('shows the site summary with its last tally', async () => {
    gets['/api/user/stats'] = {
      account: { package: 'starter', email: 'bob@bob.test', ip: '192.0.2.20', limits: {}, features: { php: true } },
      usage: { rows: {}, db_quota: 2048, email_quota: 0, email_deliveries_outgoing: 7, last_tally: 1730592300 },
      history: [],
    };
    await mount(<UserStatsScreen />);
    expect(root.querySelector('.page-subtitle')!.textContent).toMatch(/^Last tallied \d/);
    expect(root.textContent).toContain('Database disk2 KB');
    expect(root.textContent).toContain('Emails sent today7');

    (gets['/api/user/stats'] as any).usage.last_tally = 0;
    await mount(<UserStatsScreen key="again" />);
    expect(root.querySelector('.page-subtitle')).toBeNull();
  });
});

const day = (date: string, over: any = {}) => ({
  date,
  http: 0,
  http_ul: 0,
  ftp: 0,
  email: 0,
  email_count: 0,
  email_count_incoming: 0,
  email_count_outgoing: 0,
  imap: 0,
  pop: 0,
  da: 0,
  other: 0,
  total: 0,
  ...over,
});

describe('breakdowns', () => {
  it('shows a month day by day and loads a past month', async () => {
    gets['/api/user/bandwidth-breakdown'] = {
      breakdown: {
        month: '2024-11',
        days: [day('2024-11-01', { http: 2048, total: 2048 }), day('2024-11-02', { email: 1024, email_count: 3, total: 4096 })],
        total: day('', { http: 2048, email: 1024, email_count: 3, total: 6144 }),
      },
      months: ['2024-09', '2024-10'],
    };
    gets['/api/user/bandwidth-breakdown?month=2024-09'] = {
      breakdown: { month: '2024-09', days: [], total: day('') },
      months: ['2024-09', '2024-10'],
    };
    await mount(<UserBandwidthScreen />);
    expect(root.querySelector('.page-subtitle')!.textContent).toBe('2024-11 · 6 KB');
    const options = [...root.querySelectorAll('option')].map((o) => o.textContent);
    expect(options).toEqual(['Current month', '2024-10', '2024-09']);
    expect(rows()).toEqual([
      ['2024-11-01', '2 KB', '2 KB', '0 B', '0 B', '0 B', '0 B', '0 B', '0 B'],
      ['2024-11-02', '4 KB', '0 B', '0 B', '0 B', '1 KB (3)', '0 B', '0 B', '0 B'],
    ]);
    const widths = [...root.querySelectorAll<HTMLElement>('.av-bar-fill')].map((b) => b.style.width);
    expect(widths).toEqual(['50%', '100%']);
    expect(root.querySelector('tfoot')!.textContent).toBe('Total6 KB2 KB0 B0 B1 KB (3)0 B0 B0 B');

    await choose('Month', '2024-09');
    expect(getCalls.at(-1)).toBe('/api/user/bandwidth-breakdown?month=2024-09');
    expect(root.querySelector('.page-subtitle')!.textContent).toBe('2024-09 · 0 B');
    expect(root.textContent).toContain('No traffic recorded for this month.');
  });

  it('shows the disk usage, largest first', async () => {
    gets['/api/user/du-breakdown'] = {
      entries: [
        { key: 'home', descriptor: 'Home directory', size: 1048576, counted: true },
        { key: 'mail', descriptor: 'Mail', size: 3145728, counted: true },
        { key: 'logs', descriptor: 'Logs', size: 5242880, counted: false },
      ],
    };
    await mount(<UserDiskScreen />);
    expect(root.querySelector('.page-subtitle')!.textContent).toBe('4.0 MB counted toward the account quota.');
    expect(rows()).toEqual([
      ['Logs', '5.0 MB', 'no'],
      ['Mail', '3.0 MB', 'yes'],
      ['Home directory', '1.0 MB', 'yes'],
    ]);

    gets['/api/user/du-breakdown'] = { entries: [] };
    await mount(<UserDiskScreen key="empty" />);
    expect(root.textContent).toContain('No breakdown recorded yet; it is produced by the nightly tally.');
  });
});
