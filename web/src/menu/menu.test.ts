import { describe, expect, it } from 'vitest';
import { moduleEntries } from '../modules/registry';
import { buildClassicMenu, profileItems } from './classic';
import { groupKey, toggleCollapsed } from './collapse';
import { externalUrl } from './external';
import { MAX_HITS, searchMenu } from './search';
import { skinOf } from './skin';
import type { Level, MenuGroup, MenuItem } from './types';
import { buildZorvikMenu } from './zorvik';

function findItem(groups: MenuGroup[], to: string): { group: string; item: MenuItem } | undefined {
  for (const g of groups) {
    const item = g.items.find((it) => it.to === to);
    if (item) return { group: g.title, item };
  }
  return undefined;
}

function allItems(groups: MenuGroup[]): MenuItem[] {
  return groups.flatMap((g) => g.items);
}

// A planned item carries its key in its address.
function plannedByKey(groups: MenuGroup[], key: string): MenuItem | undefined {
  return allItems(groups).find((it) => it.to === '#' + key);
}

describe('zorvik menu', () => {
  const zorvik = (level: Level, features?: Record<string, boolean>, unread = 0) =>
    buildZorvikMenu(level, moduleEntries, features, unread);

  it.each([
    // [case, level, features, address, expected: 'link' | 'soon' | 'absent']
    ['ssl on: the module replaces the placeholder', 'user', { ssl: true }, '/user/ssl', 'link'],
    ['ssl off: the placeholder stays', 'user', { ssl: false }, '/user/ssl', 'soon'],
    ['ssl missing: only an explicit false hides', 'user', {}, '/user/ssl', 'link'],
    ['no features at all', 'user', undefined, '/user/ssl', 'link'],
    ['php off keeps its placeholder', 'user', { php: false }, '/user/php', 'soon'],
    ['spam off keeps its placeholder', 'user', { spam: false }, '/user/spam', 'soon'],
    ['ssh off hides SSH keys', 'user', { ssh: false }, '/user/ssh-keys', 'absent'],
    ['ssh off hides the terminal', 'user', { ssh: false }, '/user/terminal', 'absent'],
    ['ssh on shows the terminal', 'user', { ssh: true }, '/user/terminal', 'link'],
    ['another level entry stays out', 'user', {}, '/admin/tasks', 'absent'],
    ['admin gets its own entries', 'admin', {}, '/admin/tasks', 'link'],
    ['reseller gets its own skin manager', 'reseller', {}, '/reseller/skins', 'link'],
    ['a flag of another feature hides nothing', 'user', { ssl: false }, '/user/databases', 'link'],
  ] as const)('%s', (_name, level, features, to, want) => {
    const found = findItem(zorvik(level, features as Record<string, boolean> | undefined), to);
    if (want === 'absent') {
      expect(found).toBeUndefined();
      return;
    }
    expect(found).toBeDefined();
    expect(Boolean(found!.item.soon)).toBe(want === 'soon');
  });

  it('replaces a placeholder in place and appends new entries after the base items', () => {
    const account = zorvik('user').find((g) => g.title === 'Account manager')!;
    const tos = account.items.map((it) => it.to);
    expect(tos.indexOf('/user/databases')).toBe(7);
    expect(tos.indexOf('/user/ssl')).toBe(8);
    expect(tos.indexOf('/user/files')).toBe(11);
    expect(tos.slice(12)).toEqual([
      '/user/login-keys',
      '/user/two-step',
      '/user/backups',
      '/user/resource-usage',
    ]);
    // No address twice anywhere in a level's menu.
    for (const level of ['admin', 'reseller', 'user'] as Level[]) {
      const all = allItems(zorvik(level)).map((it) => it.to);
      expect(new Set(all).size).toBe(all.length);
    }
  });

  it('keeps the groups of the base menu first and in order', () => {
    expect(zorvik('user').map((g) => g.title)).toEqual(['Account manager', 'Email manager', 'Advanced', 'Support']);
    expect(zorvik('reseller').map((g) => g.title)).toEqual(['Account manager', 'Reseller tools', 'Support']);
    expect(zorvik('admin').map((g) => g.title)).toEqual(['Account manager', 'Server manager', 'Support']);
  });

  it.each([
    ['user', 3, 3],
    ['reseller', 1, 1],
    ['admin', 0, undefined],
  ] as const)('badges the %s Messages item with the unread count (%i)', (level, unread, badge) => {
    const menu = zorvik(level, {}, unread);
    expect(findItem(menu, '/' + level + '/messages')!.item.badge).toBe(badge);
    // Only Messages carries it.
    expect(allItems(menu).filter((it) => it.badge !== undefined).length).toBe(badge ? 1 : 0);
  });

  it('does not change the base menu between builds', () => {
    buildZorvikMenu('user', moduleEntries, {}, 5);
    const again = zorvik('user', { ssl: false });
    expect(findItem(again, '/user/ssl')!.item).toEqual({ to: '/user/ssl', label: 'SSL certificates', soon: true });
    expect(findItem(again, '/user/messages')!.item.badge).toBeUndefined();
  });

  it('creates a group at the end for an entry whose group is unknown', () => {
    const menu = buildZorvikMenu('user', [{ level: 'user', group: 'Elsewhere', to: '/user/x', label: 'X' }], {}, 0);
    expect(menu[menu.length - 1]).toEqual({ title: 'Elsewhere', items: [{ to: '/user/x', label: 'X' }] });
  });
});

describe('classic menu', () => {
  const classic = (level: Level, features?: Record<string, boolean>, unread = 0) =>
    buildClassicMenu(level, moduleEntries, features, unread);
  const byLabel = (groups: MenuGroup[], group: string, label: string) =>
    groups.find((g) => g.title === group)!.items.find((it) => it.label === label)!;

  it.each([
    // [case, level, features, category, label, expected]
    ['ssl off: USER_SSL still links its own address', 'user', { ssl: false }, 'Account Manager', 'SSL Certificates', { to: '/user/ssl' }],
    ['ssh off: SSH keys become planned', 'user', { ssh: false }, 'Advanced Features', 'SSH Keys', { to: '#USER_SSH_KEYS', planned: true }],
    ['ssh off: the terminal becomes planned', 'user', { ssh: false }, 'System Info & Files', 'Terminal', { to: '#USER_TERMINAL', planned: true }],
    ['ssh on: SSH keys found through the key', 'user', { ssh: true }, 'Advanced Features', 'SSH Keys', { to: '/user/ssh-keys' }],
    ['no flag: the terminal found through the key', 'user', {}, 'System Info & Files', 'Terminal', { to: '/user/terminal' }],
    ['a key without a module stays planned', 'user', {}, 'Advanced Features', 'ModSecurity', { to: '#USER_MODSECURITY', planned: true }],
    ['external entries keep their path', 'user', {}, 'Extra Features', 'Roundcube Webmail', { to: '/roundcube', external: true }],
    ['admin security.txt through its key', 'admin', {}, 'Server Manager', 'Security.txt Report', { to: '/admin/security-txt' }],
    ['reseller skins', 'reseller', {}, 'Reseller Tools', 'Skin Manager', { to: '/reseller/skins' }],
  ] as const)('%s', (_name, level, features, group, label, want) => {
    expect(byLabel(classic(level, features as Record<string, boolean> | undefined), group, label)).toEqual({ label, ...want });
  });

  it.each([
    ['user', 'Support & Help', ['Messages'], ['Tickets', 'Create Ticket']],
    ['admin', 'Support', ['Tickets'], ['Licensing / Updates']],
    ['reseller', 'Support & Help', ['Tickets'], ['Create Ticket']],
  ] as const)('badges the unread count at the %s level', (level, group, badged, plain) => {
    const menu = classic(level, {}, 4);
    for (const label of badged) expect(byLabel(menu, group, label).badge).toBe(4);
    for (const label of plain) expect(byLabel(menu, group, label).badge).toBeUndefined();
    expect(allItems(classic(level, {}, 0)).some((it) => it.badge !== undefined)).toBe(false);
  });

  it('ends with the screens the Evolution tables do not name', () => {
    const admin = classic('admin');
    const last = admin[admin.length - 1];
    expect(last.id).toBe('admin-zorvik-extras');
    expect(last.title).toBe('More in ZorvikPanel');
    expect(last.icon).toBe('more');
    const tos = last.items.map((it) => it.to);
    expect(tos).toEqual(expect.arrayContaining(['/admin/feature-access', '/admin/tasks', '/admin/zorvik-settings']));
    // Nothing the table links, and never twice.
    const linked = new Set(admin.slice(0, -1).flatMap((g) => g.items.map((it) => it.to)));
    expect(tos.filter((to) => linked.has(to))).toEqual([]);
    expect(new Set(tos).size).toBe(tos.length);
  });

  it('leaves placeholders and the profile entries out of the extras', () => {
    const user = classic('user', { ssl: false });
    const extras = user.find((g) => g.id === 'user-zorvik-extras')!;
    const tos = extras.items.map((it) => it.to);
    expect(tos).not.toContain('/user/password');
    expect(tos).not.toContain('/user/login-history');
    expect(extras.items.some((it) => it.soon)).toBe(false);
    // Screens of ours the tables do not name.
    expect(tos).toEqual(expect.arrayContaining(['/user/skins', '/user/email-usage', '/user/mail-setup', '/user/security-txt']));
  });

  it('keeps the categories of each level in order, empty ones included', () => {
    expect(classic('reseller').map((g) => g.id)).toEqual([
      'reseller-account-manager',
      'reseller-server-manager',
      'reseller-tools',
      'reseller-system-info',
      'reseller-extra',
      'reseller-support',
      'reseller-zorvik-extras',
    ]);
    expect(classic('reseller').find((g) => g.id === 'reseller-extra')!.items).toEqual([]);
  });

  it('lists the profile entries per level', () => {
    expect(profileItems('user').map((it) => it.to)).toEqual([
      '/user/password',
      '/user/login-history',
      '/user/login-keys',
      '/user/two-step',
    ]);
    expect(profileItems('admin').map((it) => it.label)).toEqual(['Login Keys', 'Two-Step Authentication']);
  });

  it('finds planned items by their key', () => {
    expect(plannedByKey(classic('admin'), 'ADMIN_PLUGIN_MANAGER')).toEqual({
      to: '#ADMIN_PLUGIN_MANAGER',
      label: 'Plugin Manager',
      planned: true,
    });
  });
});

describe('menu search', () => {
  const groups: MenuGroup[] = [
    {
      title: 'A',
      items: [
        { to: '/a', label: 'Users list' },
        { to: '#X', label: 'Planned users', planned: true },
        { to: '/s', label: 'Soon users', soon: true },
      ],
    },
    { title: 'B', items: [{ to: '/b', label: 'More USERS' }, { to: '/r', label: 'Roundcube', external: true }] },
  ];

  it.each([
    ['', []],
    ['   ', []],
    ['  USER ', [['/a', 'A'], ['/b', 'B']]],
    ['round', [['/r', 'B']]],
    ['nothing', []],
  ])('%j', (query, want) => {
    expect(searchMenu(groups, query).map((h) => [h.item.to, h.group])).toEqual(want);
  });

  it('stops at twelve hits in menu order and never returns planned entries', () => {
    const menu = buildClassicMenu('admin', moduleEntries, {}, 0);
    const hits = searchMenu(menu, 'user');
    // "List Users" and "Manage User Packages" come first in the table but are planned.
    expect(hits.map((h) => h.item.label).slice(0, 3)).toEqual(['Add New User', 'Show All Users', 'Move Users between Resellers']);
    expect(hits.some((h) => h.item.planned || h.item.soon)).toBe(false);
    const wide = searchMenu(menu, 'e');
    expect(wide.length).toBe(MAX_HITS);
    expect(wide.some((h) => h.item.planned)).toBe(false);
    const many: MenuGroup[] = [{ title: 'G', items: Array.from({ length: 30 }, (_, i) => ({ to: '/' + i, label: 'x' + i })) }];
    expect(searchMenu(many, 'x').map((h) => h.item.to)).toEqual(Array.from({ length: 12 }, (_, i) => '/' + i));
  });
});

describe('collapsing', () => {
  it.each([
    ['collapses a category', {}, 'a', { a: true }],
    ['expanding drops the key', { a: true, b: true }, 'a', { b: true }],
    ['no map yet', undefined, 'x', { x: true }],
  ] as const)('%s', (_name, map, key, want) => {
    const before = map ? { ...map } : undefined;
    expect(toggleCollapsed(map as Record<string, boolean> | undefined, key)).toEqual(want);
    expect(map).toEqual(before); // a new map, the old one untouched
  });

  it('keys a category by its id, else its title', () => {
    expect(groupKey({ id: 'user-extra', title: 'Extra Features', items: [] })).toBe('user-extra');
    expect(groupKey({ title: 'Support', items: [] })).toBe('Support');
  });
});

describe('skin choice', () => {
  it.each([
    [undefined, 'zorvik'],
    [{}, 'zorvik'],
    [{ skin: 'classic' }, 'classic'],
    [{ skin: 'zorvik' }, 'zorvik'],
    [{ skin: 'Classic' }, 'zorvik'],
    [{ skin: 'evolution' }, 'zorvik'],
  ])('%j gives %s', (prefs, want) => {
    expect(skinOf(prefs)).toBe(want);
  });
});

describe('external items', () => {
  it('open on the page host without the panel port', () => {
    expect(externalUrl('/roundcube', { protocol: 'https:', hostname: 'panel.example.test' })).toBe(
      'https://panel.example.test/roundcube',
    );
  });
});
