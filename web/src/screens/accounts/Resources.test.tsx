import { MoveUsersScreen } from './MoveUsers';
import { PasswordScreen } from './Password';
import { ResourceLimitsScreen } from './ResourceLimits';
import { ResourceUsageScreen } from './ResourceUsage';
import { limitLines, limitsFromFields, passwordChange, usageFigures } from './manageLogic';
import { button, buttons, choose, click, field, getCalls, gets, mount, postCalls, posts, root, rows, settle, submit, type, useScreenRoot } from '../../test-utils';

let state: any;
vi.mock('../../router', () => ({ navigate: () => {}, Link: (p: any) => <a href={p.href}>{p.children}</a> }));

beforeEach(() => {
  state = { session: { writes_enabled: true, level: 'user', username: 'bob' }, account: {}, domains: [], features: {} };
});
useScreenRoot({ session: () => state });

const dryRun = (title: string) => () => ({ dry_run: true, title, changes: [{ kind: 'file', target: '/x' }] });
const scope = 'Limits apply to your login sessions, cron jobs and terminal.';

describe('own password', () => {
  it.each([
    ['matching', 'old', 'New-pass1', 'New-pass1', { body: { current: 'old', password: 'New-pass1' } }],
    ['different', 'old', 'New-pass1', 'New-pass2', { error: "The two new passwords don't match." }],
    ['one empty', 'old', 'New-pass1', '', { error: "The two new passwords don't match." }],
  ])('%s new passwords', (_what, current, password, repeat, want) => {
    expect(passwordChange(current, password, repeat)).toEqual(want);
  });

  it('sends nothing for two different new passwords and shows why instead of the form', async () => {
    await mount(<PasswordScreen />);
    await type('Current password', 'old');
    await type('New password', 'New-pass1');
    await type('Repeat new password', 'New-pass2');
    await submit('Repeat new password');
    expect(postCalls).toHaveLength(0);
    expect(root.textContent).toContain("The two new passwords don't match.");
    expect(root.querySelector('form')).toBeNull();
    await click('OK');
    expect(root.querySelector('form')).not.toBeNull();
  });

  it('generates a new password the session policy takes', async () => {
    state.password_policy = { MinLength: 19, Difficult: true };
    await mount(<PasswordScreen />);
    await click('Generate');
    expect(field('New password').value).toMatch(/^(?=.*[A-Z])(?=.*[a-z])(?=.*[0-9]).{19}$/);
  });

  it('changes the password through review and empties the fields', async () => {
    posts['/api/change-password?dry_run=1'] = dryRun('Change password for bob');
    posts['/api/change-password'] = () => ({ ok: true, result: { written: ['/home/bob/.shadow'] } });
    await mount(<PasswordScreen />);
    expect(root.textContent).toContain('other sessions are signed out after the change');
    await type('Current password', 'old');
    await type('New password', 'New-pass1');
    await type('Repeat new password', 'New-pass1');
    await submit('Repeat new password');
    expect(postCalls[0]).toEqual(['/api/change-password?dry_run=1', { current: 'old', password: 'New-pass1' }]);
    await click('Change password');
    expect(postCalls[1]).toEqual(['/api/change-password', { current: 'old', password: 'New-pass1' }]);
    await click('OK');
    for (const label of ['Current password', 'New password', 'Repeat new password']) {
      expect(field(label).value).toBe('');
    }
  });

  it('asks no current password while acting as the account', async () => {
    state.session.login_as = 'admin';
    posts['/api/change-password?dry_run=1'] = dryRun('Change password for bob');
    await mount(<PasswordScreen />);
    expect(root.textContent).not.toContain('Current password');
    await type('New password', 'New-pass1');
    await type('Repeat new password', 'New-pass1');
    await submit('Repeat new password');
    expect(postCalls[0][1]).toEqual({ current: '', password: 'New-pass1' });
  });
});

describe('resource usage', () => {
  it('formats the figures and the limits', () => {
    const limits = { cpu_percent: 150, memory_mb: 2048, tasks: 0, io_weight: 0 };
    expect(usageFigures({ memory_bytes: 1048576, tasks: 4, cpu_seconds: 2.54 }, limits)).toEqual({
      memory: '1.0 MB of 2,048 MB',
      processes: '4',
      cpu: '2.5 s',
    });
    expect(limitLines(limits)).toEqual([
      ['CPU', '150% (100% = one core)'],
      ['Memory', '2,048 MB'],
      ['Processes', 'no limit'],
      ['I/O priority', 'default'],
    ]);
    expect(limitLines({ cpu_percent: 0, memory_mb: 0, tasks: 300, io_weight: 500 }).map((l) => l[1])).toEqual([
      'no limit',
      'no limit',
      '300',
      '500',
    ]);
  });

  it('shows the scope, the use and the caps', async () => {
    gets['/api/user/resource-limits'] = {
      limits: { cpu_percent: 0, memory_mb: 0, tasks: 200, io_weight: 0 },
      scope,
      usage: { available: true, memory_bytes: 2048, tasks: 3, cpu_seconds: 0.25, slice: 'user-1003.slice' },
    };
    await mount(<ResourceUsageScreen />);
    expect(root.querySelector('h1')!.textContent).toBe('Resource Usage');
    expect(root.textContent).toContain(scope);
    expect(root.textContent).toContain('3 of 200');
    expect(root.textContent).toContain('0.3 s');
  });

  it('says when nothing runs', async () => {
    gets['/api/user/resource-limits'] = {
      limits: { cpu_percent: 0, memory_mb: 0, tasks: 0, io_weight: 0 },
      scope,
      usage: { available: false, memory_bytes: 0, tasks: 0, cpu_seconds: 0, slice: 'user-1003.slice' },
    };
    await mount(<ResourceUsageScreen />);
    expect(root.textContent).toContain('Nothing is running for your account right now.');
  });

  it('shows the error of an account without a system user', async () => {
    gets['/api/user/resource-limits'] = { error: 'no system account bob' };
    await mount(<ResourceUsageScreen />);
    expect(root.querySelector('[role="alert"]')!.textContent).toBe('no system account bob');
    expect(root.textContent).not.toContain('Limits');
  });
});

describe('resource limits', () => {
  const list = () => ({
    scope,
    accounts: [
      {
        user: 'bob',
        limits: { cpu_percent: 150, memory_mb: 0, tasks: 0, io_weight: 0 },
        usage: { available: true, memory_bytes: 1048576, tasks: 2, cpu_seconds: 1, slice: 'user-1003.slice' },
      },
      { user: 'carol', error: 'no system account', limits: { cpu_percent: 0, memory_mb: 0, tasks: 0, io_weight: 0 }, usage: { available: false } },
      {
        user: 'resel',
        limits: { cpu_percent: 0, memory_mb: 0, tasks: 0, io_weight: 0 },
        usage: { available: false, memory_bytes: 0, tasks: 0, cpu_seconds: 0, slice: 'user-1001.slice' },
      },
    ],
  });
  const input = (label: string) => root.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
  const edit = (label: string, value: string) =>
    settle(() => {
      const el = input(label);
      el.value = value;
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });

  it('reads empty fields as 0 and keeps digits only', () => {
    expect(limitsFromFields({ cpu_percent: '150', memory_mb: '', tasks: '1e3', io_weight: '-5' })).toEqual({
      cpu_percent: 150,
      memory_mb: 0,
      tasks: 13,
      io_weight: 5,
    });
  });

  it('lists the rows, an error across its row', async () => {
    gets['/api/reseller/resource-limits'] = list();
    await mount(<ResourceLimitsScreen />);
    expect(root.querySelector('h1')!.textContent).toBe('Resource Limits');
    expect(root.textContent).toContain('Empty means no limit; 100 % CPU is one full core.');
    const r = rows();
    expect(r[0].slice(0, 3)).toEqual(['bob', '1.0 MB', '2']);
    expect(r[1]).toEqual(['carol', 'no system account']);
    expect(r[2].slice(0, 3)).toEqual(['resel', '—', '—']);
    expect(input('CPU % for bob').value).toBe('150');
    expect(input('Memory MB for bob').value).toBe('');
    expect(input('Memory MB for bob').placeholder).toBe('—');
    // Apply only after an edit.
    expect(buttons('Apply').every((b) => b.disabled)).toBe(true);
  });

  it('applies an edited row through review and reloads', async () => {
    gets['/api/reseller/resource-limits'] = list();
    posts['/api/reseller/resource-limits/bob?dry_run=1'] = dryRun('Resource limits for bob');
    posts['/api/reseller/resource-limits/bob'] = () => ({ ok: true, result: { written: ['/etc/x'] } });
    await mount(<ResourceLimitsScreen />);
    await edit('Memory MB for bob', '2048 MB');
    expect(input('Memory MB for bob').value).toBe('2048');
    await edit('CPU % for bob', '');
    expect(buttons('Apply')[0].disabled).toBe(false);
    expect(buttons('Apply')[1].disabled).toBe(true);
    await click('Apply');
    expect(postCalls[0]).toEqual([
      '/api/reseller/resource-limits/bob?dry_run=1',
      { cpu_percent: 0, memory_mb: 2048, tasks: 0, io_weight: 0 },
    ]);
    const loads = getCalls.length;
    await click('Apply limits');
    expect(postCalls[1][0]).toBe('/api/reseller/resource-limits/bob');
    expect(getCalls.length).toBe(loads + 1);
    // The edits are dropped: the stored caps show again.
    expect(input('CPU % for bob').value).toBe('150');
  });
});

describe('move users', () => {
  const users = {
    users: [
      { username: 'admin', usertype: 'admin', domain: '', creator: 'admin' },
      { username: 'alice', usertype: 'user', domain: 'alice.test', creator: 'admin' },
      { username: 'bob', usertype: 'user', domain: 'bob.test', creator: 'resel' },
      { username: 'resel', usertype: 'reseller', domain: 'resel.test', creator: 'admin' },
    ],
  };

  it('moves the chosen users to another account and clears the choice', async () => {
    gets['/api/admin/users'] = users;
    posts['/api/admin/move-users?dry_run=1'] = dryRun('Move users to resel');
    posts['/api/admin/move-users'] = () => ({ ok: true, result: { written: ['/x'] } });
    await mount(<MoveUsersScreen />);
    expect(rows().map((r) => r.slice(1))).toEqual([
      ['alice', 'alice.test', 'admin'],
      ['bob', 'bob.test', 'resel'],
    ]);
    const targets = [...(field('Move to…') as unknown as HTMLSelectElement).options].map((o) => o.textContent);
    expect(targets).toEqual(['admin (admin)', 'resel (reseller)']);
    expect(button('Review').disabled).toBe(true);
    await settle(() => root.querySelector<HTMLInputElement>('input[aria-label="Select alice"]')!.click());
    await choose('Move to…', 'resel');
    await click('Review');
    expect(postCalls[0]).toEqual(['/api/admin/move-users?dry_run=1', { users: ['alice'], to: 'resel' }]);
    await click('Move users');
    expect(postCalls[1]).toEqual(['/api/admin/move-users', { users: ['alice'], to: 'resel' }]);
    expect(getCalls.filter((p) => p === '/api/admin/users')).toHaveLength(2);
    await click('OK');
    expect(root.querySelector<HTMLInputElement>('input[aria-label="Select alice"]')!.checked).toBe(false);
  });

  it('says when there is no user to move', async () => {
    gets['/api/admin/users'] = { users: [users.users[0]] };
    await mount(<MoveUsersScreen />);
    expect(root.textContent).toContain('No users to move.');
  });
});
