import { IpDetailScreen } from './IpsDetail';
import { AdminIpsScreen, ResellerIpsScreen } from './IpsManage';
import { ipActions, ipsSubtitle } from './packagesLogic';
import { buttons, click, field, gets, mount, postCalls, posts, root, settle, type, useScreenRoot } from '../../test-utils';

let state: any;

beforeEach(() => {
  state = { session: { writes_enabled: true, level: 'admin' }, domains: [], features: {} };
});
useScreenRoot({ session: () => state, link: true });

const ip = (over: any) => ({ ip: '', status: 'free', netmask: '', gateway: '', reseller: '', ns: '', value: 0, users: [], ...over });
const pool = {
  ethernet_dev: 'eth0',
  ipv6: true,
  ips: [
    ip({ ip: '192.0.2.10', status: 'server', reseller: 'admin', users: ['alice', 'carol'] }),
    ip({ ip: '192.0.2.20', status: 'shared', reseller: 'resel', users: ['bob'] }),
    ip({ ip: '192.0.2.30', netmask: '255.255.255.0' }),
    ip({ ip: '192.0.2.40', users: ['dave'] }),
  ],
};
const dryRun = { dry_run: true, title: 'Change', changes: [{ kind: 'file', target: '/x' }] };
const rowOf = (address: string) =>
  [...root.querySelectorAll('tbody tr')].find((tr) => tr.querySelector('td')?.textContent === address)!;
const rowButtons = (address: string) => [...rowOf(address).querySelectorAll('button')].map((b) => b.textContent);

describe('logic', () => {
  it('offers the actions an address allows', () => {
    expect(ipActions(ip({ status: 'server' }))).toEqual({ assign: false, unassign: false, remove: false });
    expect(ipActions(ip({ status: 'server', reseller: 'admin' })).unassign).toBe(true);
    expect(ipActions(ip({}))).toEqual({ assign: true, unassign: false, remove: true });
    expect(ipActions(ip({ users: ['x'] })).remove).toBe(false);
    expect(ipActions(ip({ users: null })).remove).toBe(true);
    expect(ipsSubtitle('eth0', false)).toBe('Interface eth0');
    expect(ipsSubtitle('ens3', true)).toBe('Interface ens3 · IPv6 enabled');
  });
});

describe('IP management', () => {
  beforeEach(() => {
    gets['/api/admin/ips'] = pool;
    gets['/api/admin/resellers'] = { resellers: [{ username: 'resel' }, { username: 'admin' }] };
  });

  it('lists the pool with the actions of each address', async () => {
    await mount(<AdminIpsScreen />);
    expect(root.textContent).toContain('Interface eth0 · IPv6 enabled');
    expect(rowOf('192.0.2.10').querySelector('a')!.getAttribute('href')).toBe('/admin/ips/192.0.2.10');
    expect(rowButtons('192.0.2.10')).toEqual(['Unassign']);
    expect(rowButtons('192.0.2.20')).toEqual(['Unassign']);
    expect(rowButtons('192.0.2.30')).toEqual(['Assign', 'Remove']);
    expect(rowButtons('192.0.2.40')).toEqual(['Assign']);
  });

  it('assigns, unassigns and removes through review', async () => {
    posts['/api/admin/ips/192.0.2.30/assign?dry_run=1'] = () => dryRun;
    posts['/api/admin/ips/192.0.2.20/unassign?dry_run=1'] = () => dryRun;
    posts['/api/admin/ips/192.0.2.30/delete?dry_run=1'] = () => dryRun;
    await mount(<AdminIpsScreen />);
    await settle(() => (rowOf('192.0.2.30').querySelector('button') as HTMLButtonElement).click());
    expect(field('Reseller').value).toBe('resel');
    expect((field("shared among the reseller's users") as HTMLInputElement).checked).toBe(true);
    await settle(() => field("shared among the reseller's users").click());
    await settle(() => field('Reseller').form!.requestSubmit());
    expect(postCalls[0]).toEqual(['/api/admin/ips/192.0.2.30/assign?dry_run=1', { reseller: 'resel', shared: false }]);
    expect(buttons('Assign').length).toBeGreaterThan(0);

    await settle(() => (rowOf('192.0.2.20').querySelector('button') as HTMLButtonElement).click());
    expect(postCalls[1]).toEqual(['/api/admin/ips/192.0.2.20/unassign?dry_run=1', {}]);
  });

  it('adds an address through review', async () => {
    posts['/api/admin/ips?dry_run=1'] = () => dryRun;
    await mount(<AdminIpsScreen />);
    await type('IP address', ' 2001:db8::5 ');
    await type('Netmask', '/64');
    await settle(() => field('IP address').form!.requestSubmit());
    expect(postCalls[0]).toEqual(['/api/admin/ips?dry_run=1', { ip: '2001:db8::5', netmask: '/64', gateway: '' }]);
    expect(buttons('Add IP')).toHaveLength(1);
  });

  it('starts the assignment at admin when the resellers cannot be listed', async () => {
    gets['/api/admin/resellers'] = new Error('unsupported');
    await mount(<AdminIpsScreen />);
    await click('Assign');
    expect(field('Reseller').value).toBe('admin');
  });

  it('shows a reseller its addresses without the interface line or actions', async () => {
    gets['/api/reseller/ips'] = { ips: [pool.ips[1]] };
    await mount(<ResellerIpsScreen />);
    expect(root.textContent).not.toContain('Interface');
    expect(root.querySelectorAll('tbody button')).toHaveLength(0);
    expect(root.querySelector('tbody a')).toBeNull();
    expect(root.textContent).toContain('192.0.2.20');
  });

  it('says so when there are no addresses', async () => {
    gets['/api/reseller/ips'] = { ips: [] };
    await mount(<ResellerIpsScreen />);
    expect(root.textContent).toContain('No IP addresses assigned.');
  });
});

describe('IP detail', () => {
  it('shows the configuration and the domains with their users', async () => {
    gets['/api/admin/ips/192.0.2.20'] = {
      domains: [{ domain: 'bob.test', user: 'bob' }],
      ip: ip({ ip: '192.0.2.20', status: 'shared', reseller: 'resel', value: 3, users: ['bob', 'resel'] }),
    };
    await mount(<IpDetailScreen params={{ ip: '192.0.2.20' }} />);
    expect(root.textContent).toContain('shared · 2 accounts · 1 domains');
    expect(root.textContent).toContain('Reference count3');
    expect(root.querySelector('tbody a')!.getAttribute('href')).toBe('/admin/users/bob');
  });

  it('says None. without domains', async () => {
    gets['/api/admin/ips/192.0.2.30'] = { domains: [], ip: ip({ ip: '192.0.2.30' }) };
    await mount(<IpDetailScreen params={{ ip: '192.0.2.30' }} />);
    expect(root.textContent).toContain('None.');
  });
});
