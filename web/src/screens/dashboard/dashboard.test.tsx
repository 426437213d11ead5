import { ZorvikDashboard } from './ZorvikDashboard';
import { getCalls, gets, mount, root, useScreenRoot } from '../../test-utils';

vi.mock('../../api/client', async (orig) => ({
  ...(await orig<typeof import('../../api/client')>()),
  ...(await import('../../test-utils')).fakeClient,
}));
vi.mock('../../router', () => ({ Link: (p: any) => <a href={p.href}>{p.children}</a> }));

useScreenRoot();

function state(level: string): any {
  return {
    session: { username: 'admin', level, levels: [level], csrf: '', servername: 's', writes_enabled: true },
    account: { username: 'admin', limits: {}, features: {} },
    usage: { rows: {} },
    unread: 0,
    domains: [],
    features: {},
  };
}

// The card whose heading reads `title`.
const card = (title: string) => [...root.querySelectorAll('section')].find((s) => s.querySelector('h2')?.textContent === title);

describe('dashboard cards', () => {
  beforeEach(() => {
    gets['/api/messages/list?limit=5'] = { unread: 0, messages: [] };
    gets['/api/info'] = { servername: 'srv.test', os: {}, stack: {} };
  });

  it('lists the monitored services with their running state for administrators', async () => {
    gets['/api/admin/services'] = {
      services: [
        { name: 'httpd', monitored: true, unit: 'apache2', active: 'active', running: true, enabled: 'enabled' },
        { name: 'pure-ftpd', monitored: false, unit: 'pure-ftpd', active: 'inactive', running: false, enabled: 'disabled' },
        { name: 'exim', monitored: true, unit: 'exim4', active: 'failed', running: false, enabled: 'enabled' },
      ],
    };
    await mount(<ZorvikDashboard state={state('admin')} />);
    const services = card('Services')!;
    expect(services.querySelector('h2 a')!.getAttribute('href')).toBe('/admin/services');
    expect([...services.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['httpd running', 'exim stopped']);
    // Services, then Server, then Messages and Account.
    expect([...root.querySelectorAll('.dash-card h2')].map((h) => h.textContent)).toEqual([
      'Usage',
      'Services',
      'Server',
      'Messages',
      'Account',
    ]);
  });

  it.each([
    ['nothing is monitored', { services: [{ name: 'named', monitored: false, running: true }] }, 'No monitored services.'],
    ['the file is missing', { services: [] }, 'No monitored services.'],
    ['the list fails', new Error('boom'), "Couldn't load this page: boom"],
  ])('keeps the card when %s', async (_case, reply, text) => {
    gets['/api/admin/services'] = reply;
    await mount(<ZorvikDashboard state={state('admin')} />);
    expect(card('Services')!.textContent).toBe('Services' + text);
  });

  it.each(['reseller', 'user'])('has no Services or Server card at the %s level', async (level) => {
    await mount(<ZorvikDashboard state={state(level)} />);
    expect(card('Services')).toBeUndefined();
    expect(card('Server')).toBeUndefined();
    expect(getCalls).toEqual(['/api/messages/list?limit=5']);
  });
});
