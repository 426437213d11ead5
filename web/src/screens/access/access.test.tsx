import { FeatureAccessScreen } from './FeatureAccess';
import { LoginHistoryScreen } from './LoginHistory';
import { choiceOf, effectiveDefault, type AccessAccount } from './logic';
import { gets, mount, postCalls, posts, root, settle, type, useScreenRoot } from '../../test-utils';

useScreenRoot();

const access = () => ({
  note: 'Overrides are kept by the panel.',
  features: [
    { id: 'redis', name: 'Redis' },
    { id: 'clamav', name: 'ClamAV' },
  ],
  policy: { redis: 'off', clamav: 'directadmin' },
  accounts: [
    { user: 'bob', level: 'user', override: { redis: true }, directadmin_flags: { clamav: 'OFF' } },
    { user: 'alice', level: 'user', override: {}, directadmin_flags: {} },
  ] as AccessAccount[],
});

describe('Feature access', () => {
  it('works out the choices and defaults', () => {
    const bob = access().accounts[0];
    expect(choiceOf(bob, 'redis')).toBe('on');
    expect(choiceOf(bob, 'clamav')).toBe('default');
    expect(effectiveDefault('off', bob, 'redis')).toBe('off');
    expect(effectiveDefault('directadmin', bob, 'clamav')).toBe('off');
    expect(effectiveDefault('directadmin', access().accounts[1], 'clamav')).toBe('on');
    expect(effectiveDefault('on', bob, 'clamav')).toBe('on');
  });

  it('lists accounts with their choices and sends a change at once', async () => {
    gets['/api/admin/feature-access'] = access();
    await mount(<FeatureAccessScreen />);
    expect(root.textContent).toContain('Server defaults: redis_default=off clamav_default=directadmin');
    expect(root.textContent).toContain('Overrides are kept by the panel.');
    const select = root.querySelector('select[aria-label="ClamAV for bob"]') as HTMLSelectElement;
    expect(select.value).toBe('default');
    expect([...select.options].map((o) => o.text)).toEqual(['default (off)', 'on', 'off']);
    expect(root.textContent).toContain('DA:OFF');
    posts['/api/admin/feature-access/bob'] = () => ({ ok: true });
    await settle(() => {
      select.value = 'on';
      select.dispatchEvent(new Event('change'));
    });
    expect(postCalls).toEqual([['/api/admin/feature-access/bob', { feature: 'clamav', value: 'on' }]]);
    await type('Filter accounts', 'ALI');
    expect(root.querySelectorAll('tbody tr').length).toBe(1);
  });
});

describe('Login history', () => {
  it('lists the sign-ins', async () => {
    gets['/api/login-history'] = { entries: [{ last_access: '2026-12-01 10:00', host: '192.0.2.7', attempts: 2 }] };
    await mount(<LoginHistoryScreen />);
    expect(root.querySelector('tbody tr')!.textContent).toBe('2026-12-01 10:00192.0.2.72');
  });

  it('says when there is none', async () => {
    gets['/api/login-history'] = { entries: [] };
    await mount(<LoginHistoryScreen />);
    expect(root.textContent).toContain('No sign-ins recorded.');
  });
});
