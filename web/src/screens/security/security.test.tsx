import { RequestError } from '../../api/client';
import { LoginKeysScreen, localToUnix, splitList } from './LoginKeys';
import { TwoStepScreen } from './TwoStep';
import {
  button,
  click,
  field,
  getCalls,
  gets,
  mount,
  postCalls,
  posts,
  refresh,
  root,
  settle,
  type,
  useScreenRoot,
} from '../../test-utils';

let session: { login_as?: string; writes_enabled: boolean } = { writes_enabled: true };

beforeEach(() => {
  session = { writes_enabled: true };
});
useScreenRoot({ session: () => ({ session }), link: true });

function hasField(label: string): boolean {
  return [...root.querySelectorAll('label')].some((x) => x.textContent === label);
}
function expectNoStoredSecret(secret: string) {
  for (const store of [localStorage, sessionStorage]) {
    for (let i = 0; i < store.length; i++) expect(store.getItem(store.key(i)!)).not.toContain(secret);
  }
  expect(location.href).not.toContain(secret);
}
const dryRun = { dry_run: true, title: 'Delete', changes: [{ kind: 'delete', target: '/x' }] };
const applied = { ok: true, result: { written: [], tasks: [] } };

describe('login keys', () => {
  const keys = [
    {
      name: 'billing',
      created: '2026-03-01T10:00:00Z',
      client_read_only: true,
      commands: ['CMD_API_SHOW_USERS', 'CMD_API_SHOW_DOMAINS'],
      ips: ['192.0.2.1', '198.51.100.0/24'],
    },
    { name: 'deploy', created: '2026-03-01T10:00:00Z', expiry: '', client_read_only: false, commands: [], ips: [] },
    { name: 'old', created: '2026-03-01T10:00:00Z', expiry: '2030-01-01T00:00:00Z', client_read_only: false },
  ];

  it('lists the keys', async () => {
    gets['/api/login-keys/keys'] = { keys };
    await mount(<LoginKeysScreen />);
    const rows = [...root.querySelectorAll('tbody tr')].map((tr) =>
      [...tr.querySelectorAll('td')].slice(2, 6).map((td) => td.textContent),
    );
    expect(rows).toEqual([
      ['never', 'read only', 'CMD_API_SHOW_USERS, CMD_API_SHOW_DOMAINS', '192.0.2.1, 198.51.100.0/24'],
      ['never', 'read/write', 'all', 'any'],
      [expect.not.stringMatching(/never/), 'read/write', 'all', 'any'],
    ]);
  });

  it('says when there are none', async () => {
    gets['/api/login-keys/keys'] = { keys: [] };
    await mount(<LoginKeysScreen />);
    expect(root.textContent).toContain('No login keys.');
  });

  it('creates a key and shows it once', async () => {
    gets['/api/login-keys/keys'] = { keys: [] };
    posts['/api/login-keys/keys'] = () => ({ ok: true, key: 'SECRETKEY123' });
    await mount(<LoginKeysScreen />);
    expect(field('Read only (GET requests only)').checked).toBe(true);
    expect(field('Allow panel pages (not just the API)').checked).toBe(false);
    await type('Name', '  billing ');
    await type('Your current password (to confirm)', 'pw');
    await type('Allowed IPs or CIDRs (empty = any)', '192.0.2.1, 198.51.100.0/24  ');
    await type('Allowed commands (empty = all), e.g. CMD_API_SHOW_USERS', 'CMD_A,,CMD_B');
    await settle(() => field('Allow panel pages (not just the API)').click());
    await click('Create key');

    expect(postCalls).toEqual([
      [
        '/api/login-keys/keys',
        {
          name: 'billing',
          password: 'pw',
          expiry: 0,
          client_read_only: true,
          allow_htm: true,
          commands: ['CMD_A', 'CMD_B'],
          ips: ['192.0.2.1', '198.51.100.0/24'],
          max_uses: 0,
          notify: false,
        },
      ],
    ]);
    expect(root.textContent).toContain('Key billing created. Copy it now — it will not be shown again:');
    expect(root.querySelector('pre')!.textContent).toBe('SECRETKEY123');
    expect(field('Name').value).toBe('');
    expect(field('Your current password (to confirm)').value).toBe('');
    expect(getCalls.filter((p) => p === '/api/login-keys/keys')).toHaveLength(2);
    expectNoStoredSecret('SECRETKEY123');

    await click('I have copied it');
    expect(root.textContent).not.toContain('SECRETKEY123');
  });

  it('sends the expiry as Unix seconds of the local time', () => {
    expect(localToUnix('')).toBe(0);
    expect(localToUnix('2030-01-02T03:04')).toBe(new Date(2030, 0, 2, 3, 4).getTime() / 1000);
    expect(splitList(' a, b\tc ,,')).toEqual(['a', 'b', 'c']);
  });

  it('asks for no password while acting as another account', async () => {
    session = { writes_enabled: true, login_as: 'admin' };
    gets['/api/login-keys/keys'] = { keys: [] };
    posts['/api/login-keys/keys'] = () => ({ key: 'K' });
    await mount(<LoginKeysScreen />);
    expect(hasField('Your current password (to confirm)')).toBe(false);
    await type('Name', 'k1');
    await click('Create key');
    expect(postCalls[0][1].password).toBe('');
  });

  it('shows a refused creation above the form', async () => {
    gets['/api/login-keys/keys'] = { keys: [] };
    posts['/api/login-keys/keys'] = () => {
      throw new RequestError(403, 'forbidden', 'current password is incorrect');
    };
    await mount(<LoginKeysScreen />);
    await type('Name', 'k1');
    await click('Create key');
    expect(root.querySelector('[role=alert]')!.textContent).toBe('current password is incorrect');
    expect(button('Create key').disabled).toBe(false);
  });

  it('cannot create while writes are off', async () => {
    session = { writes_enabled: false };
    gets['/api/login-keys/keys'] = { keys };
    await mount(<LoginKeysScreen />);
    expect(button('Create key').disabled).toBe(true);
  });

  it('deletes a key through preview and apply', async () => {
    gets['/api/login-keys/keys'] = { keys };
    posts['/api/login-keys/keys/deploy/delete?dry_run=1'] = () => dryRun;
    posts['/api/login-keys/keys/deploy/delete'] = () => applied;
    await mount(<LoginKeysScreen />);
    const row = [...root.querySelectorAll('tbody tr')][1];
    await settle(() => row.querySelector('button')!.click());
    expect(root.textContent).toContain('Review: Delete');
    await click('Delete key');
    expect(postCalls.map((c) => c[0])).toEqual([
      '/api/login-keys/keys/deploy/delete?dry_run=1',
      '/api/login-keys/keys/deploy/delete',
    ]);
    expect(postCalls[1][1]).toEqual({});
    expect(getCalls.filter((p) => p === '/api/login-keys/keys')).toHaveLength(2);
  });

  it('shows a load failure', async () => {
    await mount(<LoginKeysScreen />);
    expect(root.textContent).toContain("Couldn't load this page: unexpected GET /api/login-keys/keys");
  });
});

describe('two-step authentication', () => {
  const uri = 'otpauth://totp/ZorvikPanel%20host:alice?secret=JBSWY3DPEHPK3PXP&issuer=ZorvikPanel%20host';

  it('sets up, enables and shows the one-time codes once', async () => {
    gets['/api/multi-factor-auth'] = { enabled: false, scratch_remaining: 0, directadmin_enabled: false };
    posts['/api/multi-factor-auth/otp/generate-secret'] = () => ({ secret: 'JBSWY3DPEHPK3PXP', uri });
    posts['/api/multi-factor-auth/enable'] = () => {
      gets['/api/multi-factor-auth'] = { enabled: true, scratch_remaining: 8, directadmin_enabled: false };
      return { ok: true, scratch_codes: ['aaaa111111', 'bbbb222222'] };
    };
    await mount(<TwoStepScreen />);
    expect(root.textContent).toContain('Protect this account with a code from an authenticator app.');
    await click('Set up');
    expect(postCalls[0]).toEqual(['/api/multi-factor-auth/otp/generate-secret', {}]);
    expect(root.textContent).toContain('Scan, then confirm');
    expect(root.querySelector('img')!.getAttribute('src')).toMatch(/^data:image\/svg\+xml,/);
    expect(root.textContent).toContain('Secret (manual entry)JBSWY3DPEHPK3PXP');
    expect(root.textContent).toContain('TypeTime-based, 6 digits, 30 s');
    expect(field('Code from the app').autocomplete).toBe('one-time-code');

    await type('Code from the app', '123456');
    await type('Current password', 'pw');
    await click('Enable');
    expect(postCalls[1]).toEqual([
      '/api/multi-factor-auth/enable',
      { secret: 'JBSWY3DPEHPK3PXP', code: '123456', password: 'pw' },
    ]);
    expect(root.textContent).toContain('Enabled.');
    expect(root.textContent).toContain('Save these one-time codes; each works once if you lose your phone:');
    expect(root.querySelector('pre')!.textContent).toBe('aaaa111111\nbbbb222222');
    expect(root.textContent).toContain('Enabled for ZorvikPanel logins · 8 one-time codes left');
    expect(refresh).toHaveBeenCalled();
    expectNoStoredSecret('JBSWY3DPEHPK3PXP');
    expectNoStoredSecret('aaaa111111');

    await click('Saved');
    expect(root.textContent).not.toContain('aaaa111111');
    expect(root.textContent).not.toContain('JBSWY3DPEHPK3PXP');
    expect(hasField('Current password')).toBe(true);
  });

  it('keeps the secret and shows the message when enabling fails; Cancel drops it', async () => {
    gets['/api/multi-factor-auth'] = { enabled: false, scratch_remaining: 0 };
    posts['/api/multi-factor-auth/otp/generate-secret'] = () => ({ secret: 'S3CR3T', uri });
    posts['/api/multi-factor-auth/enable'] = () => {
      throw new RequestError(400, 'invalid', 'the code does not match the secret');
    };
    await mount(<TwoStepScreen />);
    await click('Set up');
    await type('Code from the app', '000000');
    await click('Enable');
    expect(root.querySelector('[role=alert]')!.textContent).toBe('the code does not match the secret');
    expect(root.textContent).toContain('S3CR3T');
    await click('Cancel');
    expect(root.textContent).not.toContain('S3CR3T');
    expect(button('Set up').disabled).toBe(false);
  });

  it('disables through preview and apply', async () => {
    gets['/api/multi-factor-auth'] = { enabled: true, scratch_remaining: 3, directadmin_enabled: true };
    posts['/api/multi-factor-auth/disable?dry_run=1'] = () => ({ ...dryRun, title: 'Disable two-step' });
    posts['/api/multi-factor-auth/disable'] = () => {
      gets['/api/multi-factor-auth'] = { enabled: false, scratch_remaining: 0 };
      return applied;
    };
    await mount(<TwoStepScreen />);
    expect(root.textContent).toContain('Enabled for ZorvikPanel logins · 3 one-time codes left');
    expect(root.textContent).toContain("DirectAdmin's own two-step authentication is also enabled for this account");
    await type('Current password', 'pw');
    await click('Disable');
    expect(postCalls[0]).toEqual(['/api/multi-factor-auth/disable?dry_run=1', { password: 'pw' }]);
    await click('Disable two-step');
    expect(postCalls[1]).toEqual(['/api/multi-factor-auth/disable', { password: 'pw' }]);
    expect(refresh).toHaveBeenCalled();
    expect(root.querySelector('[role=status]')!.textContent).toBe('Done.OK');
    await click('OK');
    expect(root.querySelector('[role=status]')).toBeNull();
    expect(root.textContent).toContain('Protect this account with a code from an authenticator app.');
  });

  it.each([
    [{ enabled: false }, 'Set up'],
    [{ enabled: true }, 'Disable'],
  ])('cannot change %j while acting as another account', async (reply, text) => {
    session = { writes_enabled: true, login_as: 'admin' };
    gets['/api/multi-factor-auth'] = reply;
    await mount(<TwoStepScreen />);
    expect(root.textContent).toContain(
      'Two-step settings can only be changed by the account itself, not while signed in as the user.',
    );
    expect(button(text).disabled).toBe(true);
    expect(hasField('Current password')).toBe(false);
  });

  it('cannot start a set-up while writes are off', async () => {
    session = { writes_enabled: false };
    gets['/api/multi-factor-auth'] = { enabled: false };
    await mount(<TwoStepScreen />);
    expect(button('Set up').disabled).toBe(true);
  });
});
