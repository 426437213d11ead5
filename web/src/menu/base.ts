// The menu of the panel's own skin before the feature modules are merged in.
// Items marked soon are placeholders that a module replaces when it is shown.

import type { Level, MenuGroup } from './types';

const MESSAGES = 'Messages';

function soon(to: string, label: string) {
  return { to, label, soon: true };
}

const BASE: Record<Level, MenuGroup[]> = {
  admin: [
    {
      title: 'Account manager',
      items: [
        { to: '/admin/users', label: 'Show all users' },
        { to: '/admin/resellers', label: 'List resellers' },
        { to: '/admin/admins', label: 'List administrators' },
        { to: '/admin/reseller-packages', label: 'Reseller packages' },
        { to: '/admin/ips', label: 'IP management' },
      ],
    },
    {
      title: 'Server manager',
      items: [
        { to: '/admin/stats', label: 'Complete usage statistics' },
        { to: '/admin/settings', label: 'Admin settings' },
        { to: '/admin/system-info', label: 'System information' },
      ],
    },
    { title: 'Support', items: [{ to: '/admin/messages', label: MESSAGES }] },
  ],
  reseller: [
    {
      title: 'Account manager',
      items: [
        { to: '/reseller/users', label: 'List users' },
        { to: '/reseller/packages', label: 'Manage user packages' },
        { to: '/reseller/ips', label: 'IP management' },
      ],
    },
    { title: 'Reseller tools', items: [{ to: '/reseller/stats', label: 'Reseller statistics' }] },
    { title: 'Support', items: [{ to: '/reseller/messages', label: MESSAGES }] },
  ],
  user: [
    {
      title: 'Account manager',
      items: [
        { to: '/user/domains', label: 'Domain setup' },
        { to: '/user/stats', label: 'Site summary / statistics' },
        { to: '/user/bandwidth', label: 'Bandwidth breakdown' },
        { to: '/user/disk', label: 'Disk usage' },
        { to: '/user/login-history', label: 'Login history' },
        { to: '/user/password', label: 'Change password' },
        { to: '/user/ftp', label: 'FTP management' },
        soon('/user/databases', 'MySQL management'),
        soon('/user/ssl', 'SSL certificates'),
        { to: '/user/dns', label: 'DNS management' },
        soon('/user/pointers', 'Domain pointers'),
        soon('/user/files', 'File manager'),
      ],
    },
    {
      title: 'Email manager',
      items: [
        { to: '/user/email', label: 'Email accounts' },
        { to: '/user/forwarders', label: 'Forwarders / catch-all' },
        soon('/user/autoresponders', 'Autoresponders'),
        soon('/user/vacation', 'Vacation messages'),
        soon('/user/spam', 'Spam filters'),
      ],
    },
    {
      title: 'Advanced',
      items: [
        { to: '/user/system-info', label: 'System information' },
        { to: '/user/cron', label: 'Cron jobs' },
        soon('/user/php', 'PHP settings'),
        soon('/user/redirects', 'Site redirection'),
      ],
    },
    { title: 'Support', items: [{ to: '/user/messages', label: MESSAGES }] },
  ],
};

// A fresh copy of the level's base menu; the caller may change it freely.
// The Messages item carries the unread count as its badge, none at 0.
export function baseMenu(level: Level, unread = 0): MenuGroup[] {
  const messages = '/' + level + '/messages';
  return BASE[level].map((g) => ({
    title: g.title,
    items: g.items.map((it) => {
      const copy = { ...it };
      if (it.to === messages && unread > 0) copy.badge = unread;
      return copy;
    }),
  }));
}
