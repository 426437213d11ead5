import { resolveScreen } from '../../modules/registry';
import { ManageAccountScreen, LIST_DELAY_MS } from './ManageAccount';
import { UserPackagesManageScreen } from './PackagesManage';
import { modifyBody, packageChoices, manageSubtitle, type ModifyFields } from './manageLogic';
import { formFrom } from './packagesLogic';
import { button, buttons, choose, click, field, gets, mount, postCalls, posts, root, settle, submit, type, useScreenRoot } from '../../test-utils';

let state: any;
const navigate = vi.fn();
vi.mock('../../router', () => ({ navigate: (to: string) => navigate(to), Link: (p: any) => <a href={p.href}>{p.children}</a> }));

function session(level: string) {
  state = {
    session: { writes_enabled: true, level, username: level === 'admin' ? 'admin' : 'resel' },
    account: { usertype: level },
    reseller: level === 'reseller' ? { limits: { quota: 20480 } } : undefined,
    domains: [],
    features: {},
  };
}
beforeEach(() => {
  session('reseller');
  navigate.mockClear();
});
useScreenRoot({ session: () => state });

const dryRun = (title: string) => () => ({ dry_run: true, title, changes: [{ kind: 'file', target: '/x/user.conf' }] });

// The account detail as the server answers it (stubbed: another screen's
// route).
const bob = {
  username: 'bob',
  usertype: 'user',
  creator: 'resel',
  package: 'starter',
  domain: 'bob.test',
  email: 'bob@bob.test',
  name: 'Bob',
  suspended: false,
  limits: { quota: 500, bandwidth: 'unlimited' },
  features: { php: true, ssh: false },
};
const detail = (account: any, extra: any = {}) => ({ account, usage: {}, ips: [], domains: [], history: [], reseller: null, users: null, ...extra });
const options = { packages: [{ name: 'starter' }, { name: 'gold' }] };

function serve(level: string, account: any, extra: any = {}) {
  session(level);
  gets[`/api/${level}/users/${account.username}`] = detail(account, extra);
  gets['/api/reseller/create-options'] = options;
}
const tab = (label: string) =>
  settle(() => [...root.querySelectorAll<HTMLButtonElement>('[role="tab"]')].find((b) => b.textContent === label)!.click());

describe('modify body', () => {
  const fieldsOf = (account: any, changes: Partial<ModifyFields> = {}): ModifyFields => ({
    choice: account.package || 'custom',
    email: account.email,
    name: account.name,
    form: formFrom('user', account.limits, account.features),
    ...changes,
  });
  it.each([
    ['untouched, on a package', bob, {}, {}],
    ['another package', bob, { choice: 'gold' }, { package: 'gold' }],
    ['email and name edited', bob, { email: ' new@bob.test ', name: 'Robert' }, { email: 'new@bob.test', name: 'Robert' }],
  ])('%s', (_what, account, changes, want) => {
    expect(modifyBody(account, fieldsOf(account, changes))).toEqual(want);
  });

  it('sends the limits and features with the custom choice', () => {
    const body = modifyBody(bob, fieldsOf(bob, { choice: 'custom' })) as any;
    expect(body.package).toBe('custom');
    expect(body.limits.quota).toBe('500');
    expect(body.limits.bandwidth).toBe('unlimited');
    expect(body.features.ssh).toBe('OFF');
    // Already custom: the limits go, the package does not.
    const custom = { ...bob, package: '' };
    const again = modifyBody(custom, fieldsOf(custom)) as any;
    expect(again.package).toBeUndefined();
    expect(Object.keys(again.limits)).toHaveLength(12);
  });

  it('keeps a package the option list lacks', () => {
    expect(packageChoices([{ name: 'gold' }], bob)).toEqual(['starter', 'gold']);
    expect(packageChoices(null, { package: '' })).toEqual([]);
  });

  it('builds the subtitle', () => {
    expect(manageSubtitle(bob)).toBe('user · bob.test · package starter · active');
    expect(manageSubtitle({ usertype: 'reseller', domain: 'r.test', suspended: true })).toBe('reseller · r.test · suspended');
  });
});

describe('account management', () => {
  it('saves an untouched form as an empty object, through review', async () => {
    serve('reseller', bob);
    posts['/api/reseller/users/bob/modify?dry_run=1'] = dryRun('Modify user bob');
    posts['/api/reseller/users/bob/modify'] = () => ({ ok: true, result: { written: ['/x'] } });
    await mount(<ManageAccountScreen params={{ name: 'bob' }} />);
    expect(root.querySelector('h1')!.textContent).toBe('Manage bob');
    expect(root.textContent).toContain('user · bob.test · package starter · active');
    expect(root.textContent).toContain('List users');
    expect((field('Package') as unknown as HTMLSelectElement).value).toBe('starter');
    expect(root.textContent).not.toContain('Disk space'); // no custom form on a package
    await submit('Email');
    expect(postCalls).toEqual([['/api/reseller/users/bob/modify?dry_run=1', {}]]);
    await click('Save changes');
    expect(postCalls[1]).toEqual(['/api/reseller/users/bob/modify', {}]);
    expect(root.textContent).toContain('Done. 1 file(s) written');
  });

  it('shows the limits form for the custom choice with the reseller ceilings', async () => {
    serve('reseller', bob);
    posts['/api/reseller/users/bob/modify?dry_run=1'] = dryRun('Modify user bob');
    await mount(<ManageAccountScreen params={{ name: 'bob' }} />);
    await choose('Package', 'custom');
    expect(field('Disk space').value).toBe('500');
    expect(root.textContent).toContain(' · max 20480');
    await type('Disk space', '0');
    await submit('Email');
    const body = postCalls[0][1];
    expect(body.package).toBe('custom');
    expect(body.limits.quota).toBe('0');
  });

  it('lets an administrator set a reseller allowance', async () => {
    const resel = { ...bob, username: 'resel', usertype: 'reseller', creator: 'admin', package: 'resel_basic' };
    serve('admin', resel, { reseller: { limits: { nusers: 10 }, features: { oversell: true }, ip: 'sharedreseller' }, users: ['bob'] });
    posts['/api/admin/resellers/resel/modify?dry_run=1'] = dryRun('Modify reseller resel');
    await mount(<ManageAccountScreen params={{ name: 'resel' }} />);
    expect(root.textContent).toContain('Show all users');
    expect(root.textContent).toContain('What this reseller may hand out to their users (reseller.conf).');
    expect((field('IP assignment') as unknown as HTMLSelectElement).value).toBe('sharedreseller');
    expect(field('Users').value).toBe('10');
    await submit('IP assignment');
    const [path, body] = postCalls[0];
    expect(path).toBe('/api/admin/resellers/resel/modify?dry_run=1');
    expect(body.ip_mode).toBe('sharedreseller');
    expect(body.limits.nusers).toBe('10');
    expect(body.features.oversell).toBe('ON');
    expect(button('Save allowances')).toBeTruthy();
  });

  it('shows no allowances to a reseller or for a user', async () => {
    serve('admin', bob);
    await mount(<ManageAccountScreen params={{ name: 'bob' }} />);
    expect(root.textContent).not.toContain('Reseller allowances');
  });

  it('suspends with a trimmed reason', async () => {
    serve('reseller', bob);
    posts['/api/reseller/users/bob/suspend?dry_run=1'] = dryRun('Suspend user bob');
    await mount(<ManageAccountScreen params={{ name: 'bob' }} />);
    await tab('Suspend');
    expect(field('Reason').maxLength).toBe(200);
    await type('Reason', '  unpaid  ');
    await submit('Reason');
    expect(postCalls).toEqual([['/api/reseller/users/bob/suspend?dry_run=1', { reason: 'unpaid' }]]);
    expect(button('Suspend')).toBeTruthy();
  });

  it('unsuspends a suspended account', async () => {
    serve('reseller', { ...bob, suspended: true });
    posts['/api/reseller/users/bob/unsuspend?dry_run=1'] = dryRun('Unsuspend user bob');
    await mount(<ManageAccountScreen params={{ name: 'bob' }} />);
    expect(root.textContent).toContain('suspended');
    await tab('Unsuspend');
    await click('Review');
    expect(postCalls).toEqual([['/api/reseller/users/bob/unsuspend?dry_run=1', {}]]);
  });

  it('resets a password from a visible field and empties it afterwards', async () => {
    serve('reseller', bob);
    posts['/api/reseller/users/bob/password?dry_run=1'] = dryRun('Change password for bob');
    posts['/api/reseller/users/bob/password'] = () => ({ ok: true, result: { written: ['/home/bob/.shadow'] } });
    await mount(<ManageAccountScreen params={{ name: 'bob' }} />);
    await tab('Reset password');
    expect(root.textContent).toContain('The user is not notified.');
    expect(field('New password').type).toBe('text');
    await click('Generate');
    const generated = field('New password').value;
    expect(generated).toHaveLength(14);
    await submit('New password');
    expect(postCalls[0]).toEqual(['/api/reseller/users/bob/password?dry_run=1', { password: generated }]);
    await click('Set password');
    expect(postCalls[1]).toEqual(['/api/reseller/users/bob/password', { password: generated }]);
    await click('OK');
    expect(field('New password').value).toBe('');
  });

  it('generates a reset password the session policy takes', async () => {
    serve('reseller', bob);
    state.password_policy = { MinLength: 22, Difficult: true };
    await mount(<ManageAccountScreen params={{ name: 'bob' }} />);
    await tab('Reset password');
    await click('Generate');
    expect(field('New password').value).toMatch(/^(?=.*[A-Z])(?=.*[a-z])(?=.*[0-9]).{22}$/);
  });

  it('deletes a user, then opens the list', async () => {
    vi.useFakeTimers();
    try {
      serve('reseller', bob);
      posts['/api/reseller/users/delete?dry_run=1'] = dryRun('Delete bob');
      posts['/api/reseller/users/delete'] = () => ({ ok: true, result: { tasks: ['action=delete'] } });
      await mount(<ManageAccountScreen params={{ name: 'bob' }} />);
      await tab('Delete');
      await click('Review');
      expect(postCalls[0]).toEqual(['/api/reseller/users/delete?dry_run=1', { users: ['bob'] }]);
      await click('Delete bob');
      expect(navigate).not.toHaveBeenCalled();
      await settle(() => vi.advanceTimersByTime(LIST_DELAY_MS));
      expect(navigate).toHaveBeenCalledWith('/reseller/users');
    } finally {
      vi.useRealTimers();
    }
  });

  it('refuses to delete a reseller that still has users', async () => {
    serve('admin', { ...bob, username: 'resel', usertype: 'reseller' }, { users: ['bob', 'carl'] });
    await mount(<ManageAccountScreen params={{ name: 'resel' }} />);
    await tab('Delete');
    expect(root.textContent).toContain('This reseller has 2 user(s); delete or move them first.');
    expect(button('Review').disabled).toBe(true);
  });

  it('shows a refused dry run in place of the form', async () => {
    serve('reseller', bob);
    posts['/api/reseller/users/bob/modify?dry_run=1'] = () => {
      throw new Error('feature ssh is not in your reseller allowance');
    };
    await mount(<ManageAccountScreen params={{ name: 'bob' }} />);
    await choose('Package', 'custom');
    await submit('Email');
    expect(root.textContent).toContain('feature ssh is not in your reseller allowance');
    expect(root.querySelector('#mg-email')).toBeNull();
  });

  it('says when the account cannot be loaded', async () => {
    session('reseller');
    gets['/api/reseller/users/ghost'] = new Error('user not found');
    gets['/api/reseller/create-options'] = options;
    await mount(<ManageAccountScreen params={{ name: 'ghost' }} />);
    expect(root.textContent).toContain("Couldn't load this page: user not found");
  });
});

describe("the package manager's Apply", () => {
  const pkgs = {
    packages: [
      { name: 'starter', limits: { quota: 1024 }, features: {}, users: ['bob'], raw: {} },
      { name: 'empty', limits: {}, features: {}, users: [], raw: {} },
    ],
  };
  it('re-applies a package with users through review', async () => {
    gets['/api/reseller/packages'] = pkgs;
    posts['/api/reseller/packages/starter/apply?dry_run=1'] = dryRun('Apply package starter');
    posts['/api/reseller/packages/starter/apply'] = () => ({ ok: true, result: { written: ['/a'], tasks: ['t'] } });
    await mount(<UserPackagesManageScreen />);
    // Only the package with users offers it.
    expect(buttons('Apply')).toHaveLength(1);
    expect(button('Apply').title).toBe("Re-apply this package's limits to every user on it");
    await click('Apply');
    expect(postCalls[0]).toEqual(['/api/reseller/packages/starter/apply?dry_run=1', {}]);
    expect(root.textContent).toContain('Review: Apply package starter');
    await click('Apply to users');
    expect(postCalls[1]).toEqual(['/api/reseller/packages/starter/apply', {}]);
    expect(root.textContent).toContain('1 task(s) queued for DirectAdmin');
  });

  it('switches the review to a deletion', async () => {
    gets['/api/reseller/packages'] = pkgs;
    posts['/api/reseller/packages/starter/apply?dry_run=1'] = dryRun('Apply package starter');
    posts['/api/reseller/packages/empty/delete?dry_run=1'] = dryRun('Delete package empty');
    await mount(<UserPackagesManageScreen />);
    await click('Apply');
    await click('Delete', 1);
    expect(root.textContent).toContain('Review: Delete package empty');
    expect(buttons('Apply to users')).toHaveLength(0);
    expect(button('Delete package')).toBeTruthy();
  });
});

describe('addresses', () => {
  it.each([
    ['admin', 'users/bob/manage', 'ManageAccountScreen'],
    ['reseller', 'users/bob/manage', 'ManageAccountScreen'],
    ['admin', 'move-users', 'MoveUsersScreen'],
    ['user', 'password', 'PasswordScreen'],
    ['user', 'resource-usage', 'ResourceUsageScreen'],
    ['reseller', 'resource-limits', 'ResourceLimitsScreen'],
    ['admin', 'resource-limits', 'ResourceLimitsScreen'],
  ] as const)('%s %s opens %s', (level, rest, name) => {
    expect(resolveScreen(level, rest)?.def.component.name).toBe(name);
  });
});
