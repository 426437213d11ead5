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
import { defineModule, type Page } from './define';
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

// The title a base menu item gives its screen.
function menuTitle(level: Level, path: string): string {
  const to = '/' + level + '/' + path;
  for (const g of baseMenu(level)) {
    const it = g.items.find((x) => x.to === to && !x.soon);
    if (it) return it.label;
  }
  throw new Error('no base menu item ' + to);
}

type BasePage = Omit<Page, 'label'> & { label?: string };

// The screens of the base menu (titled by their item) and the detail screens
// reached from them, which name their own title. A base item marked soon
// belongs to a module.
const BASE: BasePage[] = [
  { level: 'admin', path: 'users', component: AdminUsersScreen },
  { level: 'admin', path: 'resellers', component: AdminResellersScreen },
  { level: 'admin', path: 'admins', component: AdminAdminsScreen },
  { level: 'admin', path: 'stats', component: AdminStatsScreen },
  { level: 'admin', path: 'reseller-packages', component: ResellerPackagesScreen },
  { level: 'admin', path: 'ips', component: AdminIpsScreen },
  { level: 'admin', path: 'settings', component: AdminSettingsScreen },
  { level: 'admin', path: 'messages', component: MessagesScreen },
  { level: 'admin', path: 'system-info', component: AdminSystemInfoScreen },
  { level: 'admin', path: 'users/:name', label: 'Account', component: AdminAccountScreen },
  { level: 'admin', path: 'users/:name/manage', label: 'Manage account', component: ManageAccountScreen },
  { level: 'admin', path: 'ips/:ip', label: 'IP address', component: IpDetailScreen },
  { level: 'admin', path: 'messages/:id', label: 'Message', component: MessageScreen },

  { level: 'reseller', path: 'users', component: ResellerUsersScreen },
  { level: 'reseller', path: 'stats', component: ResellerStatsScreen },
  { level: 'reseller', path: 'packages', component: UserPackagesScreen },
  { level: 'reseller', path: 'ips', component: ResellerIpsScreen },
  { level: 'reseller', path: 'messages', component: MessagesScreen },
  { level: 'reseller', path: 'users/:name', label: 'Account', component: ResellerAccountScreen },
  { level: 'reseller', path: 'users/:name/manage', label: 'Manage account', component: ManageAccountScreen },
  { level: 'reseller', path: 'messages/:id', label: 'Message', component: MessageScreen },

  { level: 'user', path: 'domains', component: DomainListScreen },
  { level: 'user', path: 'dns', component: DnsManageScreen },
  // One screen at both addresses, opening on its first tab.
  { level: 'user', path: 'email', component: EmailAccountsScreen },
  { level: 'user', path: 'forwarders', component: EmailAccountsScreen },
  { level: 'user', path: 'ftp', component: FtpManagementScreen },
  { level: 'user', path: 'cron', component: CronJobsScreen },
  { level: 'user', path: 'stats', component: UserStatsScreen },
  { level: 'user', path: 'bandwidth', component: UserBandwidthScreen },
  { level: 'user', path: 'disk', component: UserDiskScreen },
  { level: 'user', path: 'password', component: PasswordScreen },
  { level: 'user', path: 'login-history', component: LoginHistoryScreen },
  { level: 'user', path: 'messages', component: MessagesScreen },
  { level: 'user', path: 'system-info', component: UserSystemInfoScreen },
  { level: 'user', path: 'domains/:domain', label: 'Domain', component: DomainDetailScreen },
  { level: 'user', path: 'messages/:id', label: 'Message', component: MessageScreen },
];

// The base screens, registered like a module's pages but without menu
// entries of their own: the base menu lists them.
const base = defineModule(
  'base',
  BASE.map((p) => ({ ...p, label: p.label ?? menuTitle(p.level, p.path) })),
);

const SCREENS: Record<Level, ScreenDef[]> = {
  admin: [],
  reseller: [],
  user: [],
};
for (const level of ['admin', 'reseller', 'user'] as Level[]) {
  SCREENS[level] = [base, ...modules].flatMap((m) => m.screens.filter((s) => s.level === level));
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
