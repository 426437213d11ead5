import { coreUpdate, installBody, listOf, missingText, problems, versionText, withUpdates } from './logic';

describe('WordPress screen logic', () => {
  it('names what is missing', () => {
    expect(missingText('')).toBe('WP-CLI is not installed on this server (no PHP command-line binary found).');
    expect(missingText('/usr/bin/php')).toBe('WP-CLI is not installed on this server.');
  });

  it('reads lists only where WP-CLI answered a list', () => {
    expect(listOf([{ version: '6.5' }])).toEqual([{ version: '6.5' }]);
    expect(listOf({ error: 'x' })).toEqual([]);
    expect(listOf(undefined)).toEqual([]);
    expect(coreUpdate({ core_updates: [{ version: '6.5' }, { version: '6.4.3' }] })).toBe('6.5');
    expect(coreUpdate({ core_updates: {} })).toBe('');
    expect(coreUpdate({})).toBe('');
  });

  it('shows updates and versions', () => {
    const items = [
      { name: 'a', version: '1.0', update: 'available', update_version: '1.1' },
      { name: 'b', version: '2.0', update: 'none', update_version: '' },
      { name: 'c', version: '3.0', update: 'available', update_version: '' },
    ];
    expect(withUpdates(items).map((i) => i.name)).toEqual(['a', 'c']);
    expect(items.map(versionText)).toEqual(['1.0 → 1.1', '2.0', '3.0']);
  });

  it('cuts each problem to 300 characters', () => {
    expect(problems({ plugins: 'x'.repeat(400), siteurl: 'Error: no db' })).toEqual([
      { name: 'plugins', text: 'x'.repeat(300) },
      { name: 'siteurl', text: 'Error: no db' },
    ]);
    expect(problems(undefined)).toEqual([]);
  });

  it('builds the install body with the route field names', () => {
    expect(installBody({ domain: 'a.test', sub: 'blog', title: 'T', adminUser: 'site-admin', adminEmail: 'j@a.test' })).toEqual({
      domain: 'a.test',
      sub: 'blog',
      title: 'T',
      admin_user: 'site-admin',
      admin_email: 'j@a.test',
    });
  });
});
