import { render } from 'preact';
import { WordPressScreen } from './WordPress';
import { button, buttons, choose, click, gets, mount, postCalls, posts, root, settle, type, useScreenRoot } from '../../test-utils';

// A fresh screen: the old one unmounted first, so its loaded data goes.
const remount = async (screen: preact.JSX.Element) => {
  await settle(() => render(null, root));
  await mount(screen);
};

const session = { levels: ['user'] as string[] };

useScreenRoot({ session: () => ({ session: { writes_enabled: true, levels: session.levels } }), jobPanel: true });

const SITE = '/home/bob/domains/bob.test/public_html';
const SITE_GET = `/api/user/wordpress/site?path=${encodeURIComponent(SITE)}`;
const ACTION = '/api/user/wordpress/site/action';

const listing = (extra = {}) => ({
  allowed: true,
  wpcli: '/usr/local/zorvik/bin/wp-cli.phar',
  php: '/usr/bin/php',
  installs: [{ path: SITE, rel: 'domains/bob.test/public_html', domain: 'bob.test', version: '' }],
  domains: ['bob.test', 'shop.test'],
  ...extra,
});

const siteView = (extra = {}) => ({
  path: SITE,
  version: '6.4.2',
  siteurl: 'https://bob.test',
  core_updates: [{ version: '6.5' }],
  plugins: [
    { name: 'akismet', title: 'Akismet', status: 'active', version: '5.0', update: 'available', update_version: '5.1' },
    { name: 'hello', title: '', status: 'inactive', version: '1.7', update: 'none', update_version: '' },
  ],
  themes: { broken: true },
  admins: [{ ID: 1, user_login: 'jane', user_email: 'jane@bob.test' }],
  debug: false,
  errors: { themes: 'Error: ' + 'x'.repeat(400) },
  ...extra,
});

beforeEach(() => {
  session.levels = ['user'];
});

describe('WordPress Manager screen', () => {
  it('says when the feature is off', async () => {
    gets['/api/user/wordpress'] = listing({ allowed: false });
    await mount(<WordPressScreen />);
    expect(root.textContent).toContain('WordPress Manager is not enabled for your account.');
    expect(root.querySelector('form')).toBeNull();
  });

  it('offers the installer only to administrators with PHP, and follows its job', async () => {
    gets['/api/user/wordpress'] = listing({ wpcli: '', php: '' });
    session.levels = ['user', 'reseller', 'admin'];
    await mount(<WordPressScreen />);
    expect(root.textContent).toContain('WP-CLI is not installed on this server (no PHP command-line binary found).');
    expect(buttons('Install WP-CLI (official build)')).toHaveLength(0);

    gets['/api/user/wordpress'] = listing({ wpcli: '' });
    session.levels = ['user'];
    await remount(<WordPressScreen />);
    expect(root.textContent).toContain('WP-CLI is not installed on this server.');
    expect(buttons('Install WP-CLI (official build)')).toHaveLength(0);

    session.levels = ['user', 'admin'];
    await remount(<WordPressScreen />);
    posts['/api/admin/wordpress/wp-cli?dry_run=1'] = () => ({ dry_run: true, title: 'Install WP-CLI', changes: [{ kind: 'command', target: 'curl https://x/wp-cli.phar' }] });
    posts['/api/admin/wordpress/wp-cli'] = () => ({ ok: true, title: 'Installing WP-CLI', changes: [], job: { id: 'cli1' } });
    await click('Install WP-CLI (official build)');
    expect(root.textContent).toContain('Review: Install WP-CLI');
    await click('Install');
    expect(postCalls.map((c) => c[0])).toEqual(['/api/admin/wordpress/wp-cli?dry_run=1', '/api/admin/wordpress/wp-cli']);
    expect(postCalls[1][1]).toEqual({});
    expect(root.textContent).toContain('job log cli1');
  });

  it('lists installations and opens the site panel', async () => {
    gets['/api/user/wordpress'] = listing();
    gets[SITE_GET] = siteView();
    await mount(<WordPressScreen />);
    expect(root.querySelector('tbody tr')!.textContent).toBe('bob.test~/domains/bob.test/public_html?Manage');
    await click('Manage');
    const text = root.textContent!;
    expect(text).toContain('WP-CLI reported problems: themes: Error: ' + 'x'.repeat(293) + ' ');
    expect(text).not.toContain('x'.repeat(294));
    expect(text).toContain('WordPress 6.4.2 6.5 available');
    expect(text).toContain('Debug modeoff turn on');
    expect(root.querySelector('a[href="https://bob.test/wp-admin/"]')!.getAttribute('target')).toBe('_blank');
    expect(text).toContain('Akismet');
    expect(text).toContain('5.0 → 5.1');
    expect(text).toContain('hello');
    expect(buttons('Update 1 plugin(s)')).toHaveLength(1);
    expect(buttons('Update WordPress')).toHaveLength(1);
    expect(buttons('Update 0 theme(s)')).toHaveLength(0);
    await click('Manage');
    expect(root.textContent).not.toContain('Debug mode');

    gets['/api/user/wordpress'] = listing({ installs: [] });
    await remount(<WordPressScreen />);
    expect(root.textContent).toContain('No WordPress found in your domains.');
  });

  it('runs actions through review and follows update jobs', async () => {
    gets['/api/user/wordpress'] = listing();
    gets[SITE_GET] = siteView({ core_updates: [], errors: {} });
    await mount(<WordPressScreen />);
    await click('Manage');
    expect(root.textContent).toContain('up to date');
    expect(buttons('Update WordPress')).toHaveLength(0);

    posts[ACTION + '?dry_run=1'] = (b) => ({ dry_run: true, title: 'WordPress: ' + b.action, changes: [{ kind: 'command', target: 'wp x' }] });
    posts[ACTION] = (b) =>
      b.action === 'update-plugin'
        ? { ok: true, title: 'Started', changes: [], job: { id: 'upd1' } }
        : { ok: true, title: 'Done', changes: [], output: 'Success' };
    await click('turn on');
    await click('Run');
    expect(postCalls[1]).toEqual([ACTION, { path: SITE, action: 'debug-on', name: '' }]);
    gets[SITE_GET] = siteView({ debug: true, errors: {} });
    await click('OK');

    await click('Update');
    expect(postCalls[2]).toEqual([ACTION + '?dry_run=1', { path: SITE, action: 'update-plugin', name: 'akismet' }]);
    await click('Run');
    expect(root.textContent).toContain('job log upd1');
  });

  it('shows a reset password once', async () => {
    gets['/api/user/wordpress'] = listing();
    gets[SITE_GET] = siteView();
    await mount(<WordPressScreen />);
    await click('Manage');
    posts[ACTION + '?dry_run=1'] = () => ({ dry_run: true, title: 'WordPress: reset-password', changes: [{ kind: 'command', target: 'wp user update jane' }] });
    posts[ACTION] = () => ({ ok: true, title: 'Done', changes: [], output: 'Success', password: 'Pw3xYzAbCdEfGhJkMnPq' });
    await click('New password');
    await click('Set a new password');
    expect(postCalls[1]).toEqual([ACTION, { path: SITE, action: 'reset-password', user: 'jane' }]);
    expect(root.textContent).toContain('New password for jane: Pw3xYzAbCdEfGhJkMnPq — shown once; copy it now.');
    await click('Close');
    expect(root.textContent).not.toContain('Pw3xYzAbCdEfGhJkMnPq');
  });

  it('installs through review and shows the credentials once', async () => {
    gets['/api/user/wordpress'] = listing();
    await mount(<WordPressScreen />);
    expect(root.textContent).toContain('A new database and database user are created');
    await choose('Domain', 'shop.test');
    await type('Sub-folder (optional)', 'blog');
    await type('Site title', 'My shop');
    await type('Admin user', 'site-admin');
    await type('Admin e-mail', 'jane@shop.test');
    posts['/api/user/wordpress/install?dry_run=1'] = () => ({ dry_run: true, title: 'Install WordPress on https://shop.test/blog', changes: [{ kind: 'sql', target: 'CREATE DATABASE x' }] });
    posts['/api/user/wordpress/install'] = () => ({
      ok: true,
      title: 'Installing WordPress',
      changes: [],
      job: { id: 'inst1' },
      admin_user: 'site-admin',
      admin_password: 'S3cretAdminPassw0rd',
      url: 'https://shop.test/blog/wp-admin/',
    });
    await click('Install');
    await click('Install WordPress');
    expect(postCalls[1]).toEqual([
      '/api/user/wordpress/install',
      { domain: 'shop.test', sub: 'blog', title: 'My shop', admin_user: 'site-admin', admin_email: 'jane@shop.test' },
    ]);
    expect(root.textContent).toContain('job log inst1');
    expect(root.textContent).toContain(
      'Your new site: https://shop.test/blog/wp-admin/ — user site-admin, password S3cretAdminPassw0rd (shown once).',
    );
    await click('Close');
    expect(root.textContent).not.toContain('S3cretAdminPassw0rd');
    await click('OK');
    expect(button('Install').disabled).toBe(false);
  });
});
