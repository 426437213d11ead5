// The feature modules in their fixed order, which is also the order of their
// screens in the address tree and of their entries in the menus, and the
// fixed screens each level has before them.

import { baseMenu } from '../menu/base';
import type { Level, MenuEntry } from '../menu/types';
import { CronJobsScreen } from '../screens/accountservices/CronJobs';
import { AdminSettingsScreen } from '../screens/admin/AdminSettings';
import { AdminSystemInfoScreen, UserSystemInfoScreen } from '../screens/admin/SystemInfo';
import { FtpManagementScreen } from '../screens/accountservices/FtpManagement';
import { IpDetailScreen } from '../screens/accounts/IpsDetail';
import { AdminIpsScreen, ResellerIpsScreen } from '../screens/accounts/IpsManage';
import { ManageAccountScreen } from '../screens/accounts/ManageAccount';
import { ResellerPackagesScreen, UserPackagesScreen } from '../screens/accounts/PackagesList';
import { PasswordScreen } from '../screens/accounts/Password';
import { LoginHistoryScreen } from '../screens/access/LoginHistory';
import { AdminAccountScreen, ResellerAccountScreen } from '../screens/accountviews/AccountDetail';
import {
  AdminAdminsScreen,
  AdminResellersScreen,
  AdminUsersScreen,
  ResellerUsersScreen,
} from '../screens/accountviews/AccountLists';
import { UserBandwidthScreen, UserDiskScreen } from '../screens/accountviews/Breakdowns';
import { AdminStatsScreen, ResellerStatsScreen, UserStatsScreen } from '../screens/accountviews/Stats';
import { DnsManageScreen } from '../screens/domains/DnsManage';
import { DomainDetailScreen } from '../screens/domains/DomainDetail';
import { DomainListScreen } from '../screens/domains/DomainList';
import { EmailAccountsScreen } from '../screens/mail/EmailAccounts';
import { MessageScreen, MessagesScreen } from '../screens/support/Messages';
import { placeholder } from '../screens/placeholder';
import { accountExtras } from './account-extras';
import { accountTools } from './account-tools';
import { certificates } from './certificates';
import { clamav } from './clamav';
import { custombuild } from './custombuild';
import { daStatus } from './da-status';
import { featureAccess } from './feature-access';
import { fileManager } from './file-manager';
import { git } from './git';
import { mailExtras } from './mail-extras';
import { mailTracking } from './mail-tracking';
import { mysql } from './mysql';
import { packages } from './packages';
import { redis } from './redis';
import { serverTools } from './server-tools';
import { skins } from './skins';
import { support } from './support';
import { taskQueue } from './task-queue';
import { terminal } from './terminal';
import type { Module, ScreenDef } from './types';
import { webExtras } from './web-extras';
import { wordpress } from './wordpress';

export type { MenuEntry, Module, ScreenDef };

export const modules: Module[] = [
  certificates,
  mysql,
  mailExtras,
  fileManager,
  webExtras,
  support,
  daStatus,
  accountTools,
  packages,
  serverTools,
  custombuild,
  taskQueue,
  skins,
  redis,
  featureAccess,
  git,
  clamav,
  wordpress,
  mailTracking,
  accountExtras,
  terminal,
];

// Every module's menu entries in registry order.
export const moduleEntries: MenuEntry[] = modules.flatMap((m) => m.menu);

// Screens reached from the base menu but not listed there.
const DETAIL: Record<Level, { path: string; title: string }[]> = {
  admin: [
    { path: 'users/:name', title: 'Account' },
    { path: 'users/:name/manage', title: 'Manage account' },
    { path: 'ips/:ip', title: 'IP address' },
    { path: 'messages/:id', title: 'Message' },
  ],
  reseller: [
    { path: 'users/:name', title: 'Account' },
    { path: 'users/:name/manage', title: 'Manage account' },
    { path: 'messages/:id', title: 'Message' },
  ],
  user: [
    { path: 'domains/:domain', title: 'Domain' },
    { path: 'messages/:id', title: 'Message' },
  ],
};

// The fixed screens built so far, by level and path; the others show a
// placeholder.
const BUILT: Record<string, ScreenDef['component']> = {
  'user/domains': DomainListScreen,
  'user/domains/:domain': DomainDetailScreen,
  'user/dns': DnsManageScreen,
  // One screen at both addresses, opening on its first tab.
  'user/email': EmailAccountsScreen,
  'user/forwarders': EmailAccountsScreen,
  'user/ftp': FtpManagementScreen,
  'user/cron': CronJobsScreen,
  'user/stats': UserStatsScreen,
  'user/bandwidth': UserBandwidthScreen,
  'user/disk': UserDiskScreen,
  'admin/users': AdminUsersScreen,
  'admin/resellers': AdminResellersScreen,
  'admin/admins': AdminAdminsScreen,
  'admin/users/:name': AdminAccountScreen,
  'admin/stats': AdminStatsScreen,
  'reseller/users': ResellerUsersScreen,
  'reseller/users/:name': ResellerAccountScreen,
  'reseller/stats': ResellerStatsScreen,
  'user/password': PasswordScreen,
  'user/login-history': LoginHistoryScreen,
  'admin/users/:name/manage': ManageAccountScreen,
  'reseller/users/:name/manage': ManageAccountScreen,
  'reseller/packages': UserPackagesScreen,
  'admin/reseller-packages': ResellerPackagesScreen,
  'admin/ips': AdminIpsScreen,
  'admin/settings': AdminSettingsScreen,
  'admin/ips/:ip': IpDetailScreen,
  'reseller/ips': ResellerIpsScreen,
  'admin/messages': MessagesScreen,
  'reseller/messages': MessagesScreen,
  'user/messages': MessagesScreen,
  'admin/messages/:id': MessageScreen,
  'reseller/messages/:id': MessageScreen,
  'user/messages/:id': MessageScreen,
  'admin/system-info': AdminSystemInfoScreen,
  'user/system-info': UserSystemInfoScreen,
};

function fixedComponent(level: Level, path: string, title: string): ScreenDef['component'] {
  return BUILT[level + '/' + path] ?? placeholder(title);
}

// The fixed screens of a level: the built items of its base menu, then the
// detail screens behind them. A base item marked soon belongs to a module.
function fixedScreens(level: Level): ScreenDef[] {
  const prefix = '/' + level + '/';
  const out: ScreenDef[] = [];
  for (const g of baseMenu(level)) {
    for (const it of g.items) {
      if (it.soon) continue;
      const path = it.to.slice(prefix.length);
      out.push({ level, path, title: it.label, component: fixedComponent(level, path, it.label) });
    }
  }
  for (const d of DETAIL[level]) {
    out.push({ level, path: d.path, title: d.title, component: fixedComponent(level, d.path, d.title) });
  }
  return out;
}

const SCREENS: Record<Level, ScreenDef[]> = {
  admin: [],
  reseller: [],
  user: [],
};
for (const level of ['admin', 'reseller', 'user'] as Level[]) {
  SCREENS[level] = [
    ...fixedScreens(level),
    ...modules.flatMap((m) => m.screens.filter((s) => s.level === level)),
  ];
}

export function screensOf(level: Level): readonly ScreenDef[] {
  return SCREENS[level];
}

function splitPath(p: string): string[] {
  return p.split('/').filter((s) => s !== '');
}

// Matches a path below the branch ("users/bob", with or without slashes at
// either end) against the pattern's segments; ":name" takes one segment.
function match(pattern: string[], parts: string[]): Record<string, string> | null {
  if (pattern.length !== parts.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < pattern.length; i++) {
    const seg = pattern[i];
    if (seg.startsWith(':')) {
      let value: string;
      try {
        value = decodeURIComponent(parts[i]);
      } catch {
        return null;
      }
      params[seg.slice(1)] = value;
    } else if (seg !== parts[i]) {
      return null;
    }
  }
  return params;
}

// The first screen of the level, in address-tree order, whose path matches;
// null when none does (and for the branch address itself, the dashboard).
export function resolveScreen(
  level: Level,
  rest: string,
): { def: ScreenDef; params: Record<string, string> } | null {
  const parts = splitPath(rest);
  if (parts.length === 0) return null;
  for (const def of SCREENS[level] ?? []) {
    const params = match(splitPath(def.path), parts);
    if (params) return { def, params };
  }
  return null;
}
