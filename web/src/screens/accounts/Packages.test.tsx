import { ResellerPackagesManageScreen, UserPackagesManageScreen } from './PackagesManage';
import { ResellerPackagesScreen, UserPackagesScreen } from './PackagesList';
import { ceilingHint, formFrom, limitsBody, packageFieldsFrom, packageSaveBody } from './packagesLogic';
import { button, click, field, gets, mount, postCalls, posts, root, settle, type, useScreenRoot } from '../../test-utils';

let state: any;

beforeEach(() => {
  state = {
    session: { writes_enabled: true, level: 'reseller' },
    account: { usertype: 'reseller' },
    reseller: { limits: { quota: 20480, bandwidth: 'unlimited' } },
    domains: [],
    features: {},
  };
});
useScreenRoot({ session: () => state, link: true });

const dryRun = { dry_run: true, title: 'Save package gold', changes: [{ kind: 'file', target: '/x' }] };
const starter = {
  name: 'starter',
  owner: 'resel',
  limits: { quota: 1024, bandwidth: 'unlimited', vdomains: 1, nemails: 10, mysql: 2 },
  features: { php: true, cgi: false },
  skin: 'enhanced',
  language: 'en',
  email_daily_limit: 0,
  users: ['bob'],
  raw: {},
};

describe('logic', () => {
  it('fills a form from stored values with the feature defaults', () => {
    const f = formFrom('user', { quota: 500, bandwidth: 'unlimited' }, { cgi: true });
    expect(f.limits.quota).toBe('500');
    expect(f.limits.bandwidth).toBe('');
    expect(f.limits.inode).toBe('');
    expect('nusers' in f.limits).toBe(false);
    expect(f.features.cgi).toBe(true);
    expect(f.features.php).toBe(true); // absent: on by default
    expect(f.features.ssh).toBe(false);
    expect('userssh' in f.features).toBe(false);
    const r = formFrom('reseller', {}, { php: false });
    expect(r.features.php).toBe(false);
    expect(r.features.oversell).toBe(false);
    expect('nusers' in r.limits).toBe(true);
  });

  it('sends trimmed limits, empty as unlimited and 0 as 0', () => {
    const f = formFrom('user');
    f.limits.quota = ' 0 ';
    f.limits.bandwidth = '2048';
    f.features.ssh = true;
    const body = limitsBody('user', f);
    expect(body.limits.quota).toBe('0');
    expect(body.limits.bandwidth).toBe('2048');
    expect(body.limits.inode).toBe('unlimited');
    expect(body.features.ssh).toBe('ON');
    expect(body.features.cgi).toBe('OFF');
    expect(Object.keys(body.limits)).toHaveLength(12);
    expect(Object.keys(body.features)).toHaveLength(18);
  });

  it('builds the save bodies of both kinds', () => {
    const fields = packageFieldsFrom('reseller', { name: 'pro', limits: {}, features: { dns: true }, raw: { ip: 'assign' } });
    expect(fields.skin).toBe('evolution');
    expect(fields.ipMode).toBe('assign');
    fields.name = ' pro ';
    const body = packageSaveBody('reseller', fields);
    expect(body).toMatchObject({ name: 'pro', skin: 'evolution', ip_mode: 'assign', dns: 'ON', oversell: 'OFF' });
    const user = packageSaveBody('user', packageFieldsFrom('user', null));
    expect(Object.keys(user).sort()).toEqual(['features', 'limits', 'name', 'skin']);
  });

  it('shows a finite ceiling only', () => {
    expect(ceilingHint({ quota: 100, bandwidth: 'unlimited' }, 'quota')).toBe(' · max 100');
    expect(ceilingHint({ quota: 100, bandwidth: 'unlimited' }, 'bandwidth')).toBe('');
    expect(ceilingHint(null, 'quota')).toBe('');
  });
});

describe('package list', () => {
  it('shows the details of the chosen package', async () => {
    gets['/api/reseller/packages'] = { packages: [starter] };
    await mount(<UserPackagesScreen />);
    expect(root.textContent).toContain('Select a package to see its limits and features.');
    await click('starter');
    expect(root.textContent).toContain('Users on this package');
    expect(root.textContent).toContain('bob');
    expect(root.textContent).toContain('server default');
    expect(root.textContent).toContain('enhanced');
  });

  it('says so when there are no packages', async () => {
    gets['/api/admin/reseller-packages'] = { packages: [] };
    await mount(<ResellerPackagesScreen />);
    expect(root.textContent).toContain('No packages defined yet.');
  });
});

describe('package manager', () => {
  it('saves a new user package through review with labelled fields', async () => {
    gets['/api/reseller/packages'] = { packages: [starter] };
    posts['/api/reseller/packages?dry_run=1'] = () => dryRun;
    await mount(<UserPackagesManageScreen />);
    expect(root.textContent).toContain(' · max 20480');
    await type('Package name', 'gold');
    await type('Disk space', '500');
    await settle(() => field('Shell access').click());
    await settle(() => field('Package name').form!.requestSubmit());
    expect(postCalls).toHaveLength(1);
    const [path, body] = postCalls[0];
    expect(path).toBe('/api/reseller/packages?dry_run=1');
    expect(body.name).toBe('gold');
    expect(body.skin).toBe('evolution');
    expect(body.limits.quota).toBe('500');
    expect(body.limits.bandwidth).toBe('unlimited');
    expect(body.features.ssh).toBe('ON');
    expect(body.ip_mode).toBeUndefined();
    expect(root.textContent).toContain('Review: Save package gold');
    expect(button('Save package')).toBeTruthy();
  });

  it('refuses a bad name before sending', async () => {
    gets['/api/reseller/packages'] = { packages: [] };
    await mount(<UserPackagesManageScreen />);
    await type('Package name', '-bad');
    await settle(() => field('Package name').form!.requestSubmit());
    expect(postCalls).toHaveLength(0);
    expect(root.textContent).toContain('A package name is a letter or digit');
  });

  it('fills the form from a row, locks the name and deletes through review', async () => {
    gets['/api/admin/reseller-packages'] = {
      packages: [{ ...starter, name: 'pro', owner: '', users: undefined, limits: { nusers: 5 }, raw: { ip: 'sharedreseller' } }],
    };
    posts['/api/admin/reseller-packages/pro/delete?dry_run=1'] = () => ({ ...dryRun, title: 'Delete reseller package pro' });
    await mount(<ResellerPackagesManageScreen />);
    await click('pro');
    expect(field('Package name').value).toBe('pro');
    expect(field('Package name').readOnly).toBe(true);
    expect((field('IP assignment') as unknown as HTMLSelectElement).value).toBe('sharedreseller');
    expect(field('Users').value).toBe('5');
    expect(field('Default skin').value).toBe('enhanced');
    expect(root.textContent).not.toContain('max'); // administrators have no ceilings
    await click('Delete');
    expect(postCalls[0]).toEqual(['/api/admin/reseller-packages/pro/delete?dry_run=1', {}]);
    expect(button('Delete package')).toBeTruthy();
  });

  it('notes that saving does not change the users of an edited package', async () => {
    gets['/api/reseller/packages'] = { packages: [starter] };
    await mount(<UserPackagesManageScreen />);
    await click('starter');
    expect(root.textContent).toContain('Saving changes the package file only');
    await click('New package');
    expect(field('Package name').value).toBe('');
    expect(field('Package name').readOnly).toBe(false);
  });
});
