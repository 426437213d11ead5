import { LoginScreen } from './Login';
import { gets, mount, root, useScreenRoot } from '../../test-utils';

vi.mock('../../api/client', async (orig) => ({
  ...(await orig<typeof import('../../api/client')>()),
  ...(await import('../../test-utils')).fakeClient,
}));
vi.mock('../../session/store', () => ({
  useSession: () => ({ state: null, signIn: async () => 'signed_in' }),
}));
vi.mock('../../router', () => ({ navigate: () => {} }));

useScreenRoot();

describe('sign-in page', () => {
  it('puts the brand with the version in its own column before the form', async () => {
    gets['/api/version'] = { version: '1.2.3' };
    await mount(<LoginScreen />);
    const [brand, form] = [...root.querySelector('.login-card')!.children];
    expect(brand.className).toBe('login-brand');
    expect(brand.textContent).toContain('Version 1.2.3');
    expect(form.className).toBe('login-form');
    expect(form.querySelector('form')).not.toBeNull();
    expect(form.textContent).toContain('reseller|user');
  });

  it('leaves the version out when it cannot be read', async () => {
    gets['/api/version'] = new Error('down');
    await mount(<LoginScreen />);
    expect(root.querySelector('.login-brand')!.textContent).not.toContain('Version');
    expect(root.querySelector('h1')!.textContent).toBe('Sign in');
  });
});
