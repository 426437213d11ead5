import { CreateAccountScreen, createBody, type AccountForm } from './CreateAccount';
import { ceilingHint, emptyLimitsForm, limitsPayload } from './CreateAccountLimits';
import { field, gets, mount, postCalls, posts, root, settle, type, useScreenRoot, click } from '../../test-utils';

const session: { state: any } = { state: null };
const navigate = vi.fn();
vi.mock('../../router', () => ({ navigate: (to: string) => navigate(to), Link: (p: any) => <a href={p.href}>{p.children}</a> }));

useScreenRoot({ session: () => session.state });

const asLevel = (level: string, reseller?: any) => {
  session.state = { session: { level, writes_enabled: true }, reseller };
};
const options = {
  default_ip: '192.0.2.10',
  ips: ['192.0.2.20', '192.0.2.10'],
  packages: [{ name: 'starter' }],
  reseller_packages: [{ name: 'gold' }],
  max_username_length: 10,
  policy: { MinLength: 6, Difficult: true },
};
const submit = () => settle(() => field('Username').form!.requestSubmit());
async function fillAccount() {
  await type('Username', ' newbie ');
  await type('Email', ' owner@newbie.test ');
  await type('Password, upper + lower case and a digit', 'Secret123');
  await type('Domain', ' NewBie.Test ');
}

describe('limits form logic', () => {
  it('sends trimmed limits, empty as unlimited, features as ON/OFF', () => {
    const form = emptyLimitsForm('user');
    expect(Object.keys(form.limits)).not.toContain('nusers');
    expect(form.features).toMatchObject({ php: true, ssl: true, cgi: false, ssh: false });
    expect(form.features).not.toHaveProperty('oversell');
    form.limits.quota = ' 0 ';
    form.limits.bandwidth = '1024';
    const sent = limitsPayload(form);
    expect(sent.limits).toMatchObject({ quota: '0', bandwidth: '1024', inode: 'unlimited' });
    expect(sent.features).toMatchObject({ php: 'ON', cgi: 'OFF' });
    expect(Object.keys(emptyLimitsForm('reseller').limits)[0]).toBe('nusers');
    expect(emptyLimitsForm('reseller').features).toHaveProperty('oversell', false);
  });

  it.each([
    [undefined, ''],
    ['unlimited', ''],
    [20480, ' · max 20480'],
    ['0', ' · max 0'],
  ])('ceiling %s gives %j', (ceiling, hint) => {
    expect(ceilingHint(ceiling)).toBe(hint);
  });

  it('builds the body of each kind', () => {
    const form: AccountForm = {
      username: ' bob ', email: ' b@bob.test ', password: 'pw', domain: ' Bob.Test ',
      ip: '192.0.2.10', package: 'custom', ipMode: 'assign', notify: false,
    };
    const limits = emptyLimitsForm('reseller');
    const user = createBody('user', { ...form, package: 'starter' }, emptyLimitsForm('user'));
    expect(user).toEqual({
      username: 'bob', email: 'b@bob.test', password: 'pw', domain: 'bob.test',
      ip: '192.0.2.10', package: 'starter', notify: false,
    });
    // An administrator: "custom", admin true and no limits, whatever the form held.
    const admin = createBody('admin', { ...form, package: 'gold' }, limits);
    expect(admin).toMatchObject({ package: 'custom', admin: true, ip_mode: 'assign' });
    expect(admin).not.toHaveProperty('limits');
    expect(admin).not.toHaveProperty('features');
    const reseller = createBody('reseller', form, limits);
    expect(reseller).toMatchObject({ package: 'custom', admin: false, limits: { nusers: 'unlimited' } });
  });
});

describe('account creation screen', () => {
  beforeEach(() => navigate.mockClear());

  it('a reseller creates a user with a package through review-then-apply', async () => {
    asLevel('reseller', { limits: { quota: 20480, bandwidth: 'unlimited' } });
    gets['/api/reseller/create-options'] = { ...options, ips: ['192.0.2.20'] };
    await mount(<CreateAccountScreen kind="user" />);
    expect(root.textContent).toContain('Create user');
    expect(field('IP address').value).toBe('192.0.2.20');
    // The custom form shows the reseller's ceilings.
    expect(field('Disk space (MB) · max 20480')).toBeTruthy();
    expect(field('Bandwidth per month (MB)').placeholder).toBe('unlimited');
    expect(root.textContent).toContain('Leave a field empty for unlimited.');
    await fillAccount();
    await type('Package', 'starter', 'change');
    expect(root.textContent).not.toContain('Leave a field empty for unlimited.');

    posts['/api/reseller/users?dry_run=1'] = () => ({
      dry_run: true,
      title: 'Create user newbie (newbie.test)',
      changes: [{ kind: 'file', target: '/usr/local/directadmin/data/users/resel/users.list', diff: '+ newbie\n' }],
    });
    posts['/api/reseller/users'] = () => ({ ok: true, title: 'Create user newbie (newbie.test)', changes: [] });
    await submit();
    expect(root.textContent).toContain('users.list');
    await click('Create user');
    expect(postCalls.map((c) => c[0])).toEqual(['/api/reseller/users?dry_run=1', '/api/reseller/users']);
    expect(postCalls[1][1]).toEqual({
      username: 'newbie', email: 'owner@newbie.test', password: 'Secret123', domain: 'newbie.test',
      ip: '192.0.2.20', package: 'starter', notify: true,
    });
    await settle(() => new Promise((r) => setTimeout(r, 1300)));
    expect(navigate).toHaveBeenCalledWith('/reseller/users');
  });

  it('a custom user sends its limits; zero stays zero', async () => {
    asLevel('admin');
    gets['/api/reseller/create-options'] = options;
    await mount(<CreateAccountScreen kind="user" />);
    expect(field('IP address').value).toBe('192.0.2.10');
    expect(field('Disk space (MB)')).toBeTruthy(); // no ceilings for administrators
    await fillAccount();
    await type('Disk space (MB)', '0');
    await settle(() => field('Shell access').click());
    posts['/api/reseller/users?dry_run=1'] = () => ({ dry_run: true, title: 'Create user', changes: [] });
    await submit();
    const body = postCalls[0][1];
    expect(body.limits.quota).toBe('0');
    expect(body.limits.bandwidth).toBe('unlimited');
    expect(body.features.ssh).toBe('ON');
    expect(body.features).not.toHaveProperty('oversell');
  });

  it('an administrator is created without package or limits', async () => {
    asLevel('admin');
    gets['/api/reseller/create-options'] = options;
    await mount(<CreateAccountScreen kind="admin" />);
    expect(root.textContent).not.toContain('Package');
    expect(root.textContent).not.toContain('Leave a field empty for unlimited.');
    await fillAccount();
    await type('IP assignment for the reseller', 'sharedreseller', 'change');
    posts['/api/admin/resellers?dry_run=1'] = () => ({ dry_run: true, title: 'Create administrator newbie', changes: [] });
    await submit();
    expect(postCalls[0][0]).toBe('/api/admin/resellers?dry_run=1');
    expect(postCalls[0][1]).toMatchObject({ package: 'custom', admin: true, ip_mode: 'sharedreseller', notify: true });
    expect(postCalls[0][1]).not.toHaveProperty('limits');
  });

  it('a reseller chooses among the reseller packages and has the reseller form', async () => {
    asLevel('admin');
    gets['/api/reseller/create-options'] = options;
    await mount(<CreateAccountScreen kind="reseller" />);
    const choices = [...(field('Package') as unknown as HTMLSelectElement).options].map((o) => o.value);
    expect(choices).toEqual(['custom', 'gold']);
    expect(field('Users')).toBeTruthy();
    expect(field('Oversell')).toBeTruthy();
  });
});
