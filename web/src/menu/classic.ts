// The classic skin's menu: the Evolution categories of each level in their
// order, each entry linked to our screen for it, greyed when we have none,
// followed by the screens the Evolution tables do not name.

import { buildZorvikMenu, entryShown } from './zorvik';
import type { IconName, Level, MenuEntry, MenuGroup, MenuItem } from './types';

// An entry's target: an address, null (look the key up in the modules), or an
// external path served beside the panel on the same host.
type Target = string | null | { external: string };

interface ClassicEntry {
  key: string;
  label: string;
  target: Target;
}

interface ClassicCategory {
  id: string;
  title: string;
  icon: IconName;
  entries: ClassicEntry[];
}

const E = (key: string, label: string, target: Target = null): ClassicEntry => ({ key, label, target });

export const CLASSIC_TABLES: Record<Level, ClassicCategory[]> = {
  admin: [
    {
      id: 'admin-account-manager',
      title: 'Account Manager',
      icon: 'account',
      entries: [
        E('ADMIN_CREATE_USER', 'Add New User', '/admin/create-user'),
        E('ADMIN_LIST_ALL_USERS', 'Show All Users', '/admin/users'),
        E('ADMIN_LIST_MY_USERS', 'List Users'),
        E('ADMIN_USER_PACKAGES', 'Manage User Packages'),
        E('ADMIN_MOVE_USERS', 'Move Users between Resellers', '/admin/move-users'),
        E('ADMIN_MESSAGE_TEMPLATES', 'Edit User Message', '/admin/messages-edit'),
        E('ADMIN_PASSWORDS', 'Change Passwords'),
        E('ADMIN_USERS_RESELLERS_CREATE', 'Create Reseller', '/admin/create-reseller'),
        E('ADMIN_USERS_RESELLERS', 'List Resellers', '/admin/resellers'),
        E('ADMIN_RESELLER_PACKAGES', 'Manage Reseller Packages', '/admin/reseller-packages'),
        E('ADMIN_CREATE_ADMIN', 'Create Administrator', '/admin/create-admin'),
        E('ADMIN_LIST_ADMINS', 'List Administrators', '/admin/admins'),
      ],
    },
    {
      id: 'admin-server-manager',
      title: 'Server Manager',
      icon: 'server',
      entries: [
        E('ADMIN_SETTINGS', 'Administrator Settings', '/admin/settings'),
        E('ADMIN_CUSTOM_HTTPD', 'Custom HTTPD Configurations'),
        E('ADMIN_DNS', 'DNS Administration', '/admin/dns'),
        E('ADMIN_IP_MANAGER', 'IP Management', '/admin/ips'),
        E('ADMIN_NAMESERVERS', 'Name Servers', '/admin/nameservers'),
        E('ADMIN_MULTI_SERVER', 'Multi Server Setup'),
        E('ADMIN_PHP_SAFE_MODE', 'PHP Configuration'),
        E('ADMIN_SSL', 'Admin SSL'),
        E('ADMIN_MODSECURITY', 'ModSecurity'),
        E('ADMIN_SECURITY_TXT', 'Security.txt Report'),
        E('ADMIN_SERVER_TLS', 'Server TLS Certificate'),
        E('ADMIN_CUSTOMBUILD', 'CustomBuild', '/admin/custombuild'),
        E('ADMIN_SYSTEM_PACKAGES', 'System Packages', '/admin/system-packages'),
      ],
    },
    {
      id: 'admin-tools',
      title: 'Admin Tools',
      icon: 'tools',
      entries: [
        E('ADMIN_BACKUPS', 'Admin Backup/Transfer', '/admin/backups'),
        E('ADMIN_BRUTE_FORCE_MONITOR', 'Brute Force Monitor', '/admin/brute-force'),
        E('ADMIN_PROCESS_MONITOR', 'Process Monitor', '/admin/processes'),
        E('ADMIN_MAIL_QUEUE', 'Mail Queue Administration', '/admin/mail-queue'),
        E('ADMIN_EMAIL_TRACKING', 'E-mail Tracking'),
        E('ADMIN_EMAIL_SUMMARY', 'E-mail Summary'),
        E('ADMIN_DB_MONITOR', 'DB Monitor', '/admin/database-monitor'),
        E('ADMIN_SERVICES', 'Service Monitor', '/admin/services'),
        E('ADMIN_SYSTEM_BACKUP', 'System Backup'),
        E('ADMIN_CPANEL_IMPORT', 'cPanel Import'),
        E('ADMIN_MESSAGE_USERS', 'Message All Users', '/admin/send-message'),
        E('ADMIN_SKINS', 'Skin Manager', '/admin/skins'),
        E('ADMIN_CUSTOMIZE_SKIN', 'Customize Skin'),
        E('ADMIN_MAINTENANCE', 'Maintenance'),
        E('RSPAMD', 'Rspamd'),
        E('NETDATA', 'Netdata'),
      ],
    },
    {
      id: 'admin-system-info',
      title: 'System Info & Files',
      icon: 'system',
      entries: [
        E('ADMIN_CRONJOBS', 'All User Cron Jobs'),
        E('ADMIN_FILE_EDITOR', 'File Editor'),
        E('ADMIN_LOG_VIEWER', 'Log Viewer', '/admin/logs'),
        E('ADMIN_STATS', 'Complete Usage Statistics', '/admin/stats'),
        E('ADMIN_RESOURCE_LIMITS', 'Resource Limits'),
      ],
    },
    {
      id: 'admin-extra',
      title: 'Extra Features',
      icon: 'extra',
      entries: [E('ADMIN_PLUGIN_MANAGER', 'Plugin Manager')],
    },
    {
      id: 'admin-support',
      title: 'Support',
      icon: 'support',
      entries: [
        E('ADMIN_TICKETS', 'Tickets', '/admin/messages'),
        E('ADMIN_TICKETS_CREATE', 'Create Ticket'),
        E('ADMIN_UPDATES', 'Updates'),
        E('ADMIN_LICENSE', 'Licensing / Updates', '/admin/license'),
      ],
    },
  ],
  reseller: [
    {
      id: 'reseller-account-manager',
      title: 'Account Manager',
      icon: 'account',
      entries: [
        E('RESELLER_CREATE_USER', 'Add New User', '/reseller/create-user'),
        E('RESELLER_LIST_MY_USERS', 'List Users', '/reseller/users'),
        E('RESELLER_USER_PACKAGES', 'Manage User Packages', '/reseller/packages'),
        E('RESELLER_PASSWORDS', 'Change Passwords'),
        E('RESELLER_MESSAGE_TEMPLATES', 'Edit User Message', '/reseller/messages-edit'),
      ],
    },
    {
      id: 'reseller-server-manager',
      title: 'Server Manager',
      icon: 'server',
      entries: [
        E('RESELLER_IP_CONFIG', 'IP Management', '/reseller/ips'),
        E('RESELLER_NAMESERVERS', 'Name Servers', '/reseller/nameservers'),
        E('RESELLER_DNS', 'DNS Administration'),
        E('RESELLER_SECURITY_TXT', 'Security.txt Report'),
      ],
    },
    {
      id: 'reseller-tools',
      title: 'Reseller Tools',
      icon: 'tools',
      entries: [
        E('RESELLER_BACKUPS', 'Manage User Backups'),
        E('RESELLER_CPANEL_IMPORT', 'cPanel Import'),
        E('RESELLER_MESSAGE_USERS', 'Message All Users', '/reseller/send-message'),
        E('RESELLER_SKINS', 'Skin Manager', '/reseller/skins'),
        E('RESELLER_CUSTOMIZE_SKIN', 'Customize Skin'),
      ],
    },
    {
      id: 'reseller-system-info',
      title: 'System Info & Files',
      icon: 'system',
      entries: [
        E('RESELLER_STATS', 'Reseller Statistics', '/reseller/stats'),
        E('RESELLER_RESOURCE_LIMITS', 'Resource Limits'),
      ],
    },
    { id: 'reseller-extra', title: 'Extra Features', icon: 'extra', entries: [] },
    {
      id: 'reseller-support',
      title: 'Support & Help',
      icon: 'support',
      entries: [
        E('RESELLER_TICKETS', 'Tickets', '/reseller/messages'),
        E('RESELLER_TICKETS_CREATE', 'Create Ticket'),
      ],
    },
  ],
  user: [
    {
      id: 'user-account-manager',
      title: 'Account Manager',
      icon: 'account',
      entries: [
        E('USER_DOMAINS', 'Domain Setup', '/user/domains'),
        E('USER_SUBDOMAINS', 'Subdomain Management', '/user/domains'),
        E('USER_DNS', 'DNS Management', '/user/dns'),
        E('USER_SSL', 'SSL Certificates', '/user/ssl'),
        E('USER_FTP_ACCOUNTS', 'FTP Management', '/user/ftp'),
        E('USER_DATABASE_MANAGEMENT', 'MySQL Management', '/user/databases'),
        E('USER_DOMAIN_POINTERS', 'Domain Pointers', '/user/pointers'),
        E('USER_REDIRECTS', 'Site Redirection', '/user/redirects'),
        E('USER_HOTLINKS', 'Hotlink Protection'),
        E('USER_PHP_SETTINGS', 'PHP Settings', '/user/php'),
      ],
    },
    {
      id: 'user-email-manager',
      title: 'E-mail Manager',
      icon: 'email',
      entries: [
        E('USER_EMAIL_ACCOUNTS', 'E-mail Accounts', '/user/email'),
        E('USER_EMAIL_FORWARDERS', 'Forwarders', '/user/forwarders'),
        E('USER_EMAIL_AUTORESPONDERS', 'Autoresponders', '/user/autoresponders'),
        E('USER_EMAIL_VACATIONS', 'Vacation Messages', '/user/vacation'),
        E('USER_EMAIL_SPAMASSASSIN', 'SpamAssassin Setup', '/user/spam'),
        E('USER_EMAIL_FILTERS', 'E-mail Filters'),
        E('USER_EMAIL_LISTS', 'Mailing Lists'),
        E('USER_DNS_MX_RECORDS', 'MX Records', '/user/dns'),
        E('USER_EMAIL_TRACKING', 'E-mail Tracking'),
        E('USER_IMAPSYNC', 'IMAP Sync'),
      ],
    },
    {
      id: 'user-advanced',
      title: 'Advanced Features',
      icon: 'advanced',
      entries: [
        E('USER_HANDLERS', 'Apache Handlers', '/user/handlers'),
        E('USER_EMAIL_CATCH_ALL', 'Catch-All E-mail', '/user/forwarders'),
        E('USER_BACKUP', 'Create/Restore Backups', '/user/backups'),
        E('USER_CRONJOBS', 'Cronjobs', '/user/cron'),
        E('USER_MIMETYPES', 'MIME Types', '/user/mime'),
        E('USER_LOGIN_KEYS', 'Login Keys', '/user/login-keys'),
        E('USER_PROFILE_TWO_STEP_AUTH', 'Two-Step Authentication', '/user/two-step'),
        E('USER_PROTECTED_DIRECTORIES', 'Password Protected Directories', '/user/protected'),
        E('USER_SSH_KEYS', 'SSH Keys'),
        E('USER_MODSECURITY', 'ModSecurity'),
        E('USER_UNIT', 'Nginx Unit'),
        E('USER_NGINX_TEMPLATES', 'Nginx Templates'),
        E('USER_REDIS', 'Redis'),
        E('USER_GIT_VERSION', 'Git'),
        E('USER_WORDPRESS', 'WordPress Manager'),
        E('USER_CLAMAV', 'ClamAV'),
      ],
    },
    {
      id: 'user-system-info',
      title: 'System Info & Files',
      icon: 'system',
      entries: [
        E('USER_FILEMANAGER', 'File Manager', '/user/files'),
        E('USER_TERMINAL', 'Terminal'),
        E('USER_PERL_MODULES', 'Installed Perl Modules'),
        E('USER_SYSTEM_INFO', 'System Information', '/user/system-info'),
        E('USER_STATS', 'Site Summary / Statistics / Logs', '/user/stats'),
        E('USER_DOMAIN_STATISTICS', 'Domain Statistics', '/user/bandwidth'),
        E('USER_RESOURCE_LIMITS', 'Resource Usage'),
      ],
    },
    {
      id: 'user-extra',
      title: 'Extra Features',
      icon: 'extra',
      entries: [
        E('ROUNDCUBE', 'Roundcube Webmail', { external: '/roundcube' }),
        E('PHPMYADMIN', 'phpMyAdmin', { external: '/phpmyadmin' }),
      ],
    },
    {
      id: 'user-support',
      title: 'Support & Help',
      icon: 'support',
      entries: [
        E('USER_CREATE_TICKET', 'Create Ticket', '/user/tickets/new'),
        E('USER_MESSAGES', 'Messages', '/user/messages'),
        E('USER_TICKETS', 'Tickets', '/user/messages'),
        E('API_DOCS', 'API Documentation'),
      ],
    },
  ],
};

// Addresses of the profile menu; the extra category leaves these two out.
const IN_PROFILE = new Set(['/user/password', '/user/login-history']);

function carriesUnread(key: string): boolean {
  return key.endsWith('_MESSAGES') || key === 'ADMIN_TICKETS' || key === 'RESELLER_TICKETS';
}

export function buildClassicMenu(
  level: Level,
  entries: readonly MenuEntry[],
  features: Record<string, boolean> | undefined,
  unread: number,
): MenuGroup[] {
  const zorvik = buildZorvikMenu(level, entries, features, unread);

  const evolution = new Map<string, string>();
  for (const e of entries) {
    if (e.evolution && entryShown(e, level, features)) evolution.set(e.evolution, e.to);
  }

  const used = new Set<string>();
  const groups: MenuGroup[] = CLASSIC_TABLES[level].map((cat) => ({
    id: cat.id,
    title: cat.title,
    icon: cat.icon,
    items: cat.entries.map((entry): MenuItem => {
      const target = entry.target ?? evolution.get(entry.key) ?? null;
      if (target === null) return { to: '#' + entry.key, label: entry.label, planned: true };
      if (typeof target === 'object') return { to: target.external, label: entry.label, external: true };
      used.add(target);
      const item: MenuItem = { to: target, label: entry.label };
      if (unread > 0 && carriesUnread(entry.key)) item.badge = unread;
      return item;
    }),
  }));

  const extras: MenuItem[] = [];
  const listed = new Set<string>();
  for (const g of zorvik) {
    for (const it of g.items) {
      if (it.soon || used.has(it.to) || IN_PROFILE.has(it.to) || listed.has(it.to)) continue;
      listed.add(it.to);
      extras.push({ ...it });
    }
  }
  if (extras.length > 0) {
    groups.push({ id: level + '-zorvik-extras', title: 'More in ZorvikPanel', icon: 'more', items: extras });
  }
  return groups;
}

// The classic profile menu's own entries.
export function profileItems(level: Level): MenuItem[] {
  const items: MenuItem[] = [];
  if (level === 'user') {
    items.push({ to: '/user/password', label: 'Change Password' });
    items.push({ to: '/user/login-history', label: 'Login History' });
  }
  items.push({ to: '/' + level + '/login-keys', label: 'Login Keys' });
  items.push({ to: '/' + level + '/two-step', label: 'Two-Step Authentication' });
  return items;
}
