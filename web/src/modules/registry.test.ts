import { describe, expect, it } from 'vitest';
import { buildClassicMenu, profileItems } from '../menu/classic';
import type { Level } from '../menu/types';
import { buildZorvikMenu } from '../menu/zorvik';
import { CertificatesScreen } from '../screens/domains/Certificates';
import { DnsAdminScreen } from '../screens/domains/DnsAdmin';
import { DnsManageScreen } from '../screens/domains/DnsManage';
import { DnsZoneScreen } from '../screens/domains/DnsZone';
import { DomainDetailScreen } from '../screens/domains/DomainDetail';
import { DomainListScreen } from '../screens/domains/DomainList';
import { EmailAccountsScreen } from '../screens/mail/EmailAccounts';
import { MailSetupScreen } from '../screens/mail/MailSetup';
import { LoginKeysScreen } from '../screens/security/LoginKeys';
import { TwoStepScreen } from '../screens/security/TwoStep';
import { SkinManager } from '../screens/skins/SkinManager';
import { moduleEntries, modules, resolveScreen } from './registry';

const LEVELS: Level[] = ['admin', 'reseller', 'user'];

describe('resolveScreen', () => {
  it.each([
    // [level, rest, title, params]
    ['admin', 'users', 'Show all users', {}],
    ['admin', '/users/', 'Show all users', {}],
    ['admin', 'users/bob', 'Account', { name: 'bob' }],
    ['admin', 'users/bob/manage', 'Manage account', { name: 'bob' }],
    ['admin', 'ips/192.0.2.1', 'IP address', { ip: '192.0.2.1' }],
    ['admin', 'dns/example.test', 'DNS zone', { domain: 'example.test' }],
    ['admin', 'feature-access', 'Feature access', {}],
    ['reseller', 'users/carol', 'Account', { name: 'carol' }],
    ['reseller', 'skins', 'Skin manager', {}],
    ['user', 'domains', 'Domain setup', {}],
    ['user', 'domains/ex%C3%A4mple.test', 'Domain', { domain: 'exämple.test' }],
    ['user', 'ssl', 'SSL certificates', {}],
    ['user', 'tickets/new', 'Open a ticket', {}],
    ['user', 'tickets/42', 'Ticket', { id: '42' }],
    ['user', 'messages/7', 'Message', { id: '7' }],
    ['user', 'skins', 'Skin', {}],
  ] as const)('%s %s is %s', (level, rest, title, params) => {
    const got = resolveScreen(level, rest);
    expect(got?.def.title).toBe(title);
    expect(got?.def.level).toBe(level);
    expect(got?.params).toEqual(params);
  });

  it.each([
    ['user', ''],
    ['user', '/'],
    ['user', 'tasks'], // an administrator's screen
    ['reseller', 'feature-access'],
    ['admin', 'users/bob/manage/more'],
    ['user', 'nowhere'],
    ['user', 'domains/%E0%A4%A'], // not decodable
  ] as const)('%s %j matches nothing', (level, rest) => {
    expect(resolveScreen(level, rest)).toBeNull();
  });

  it('uses the real screens for sign-in security and skins', () => {
    for (const level of LEVELS) {
      expect(resolveScreen(level, 'login-keys')?.def.component).toBe(LoginKeysScreen);
      expect(resolveScreen(level, 'two-step')?.def.component).toBe(TwoStepScreen);
      expect(resolveScreen(level, 'skins')?.def.component).toBe(SkinManager);
    }
  });

  it.each([
    ['user', 'domains', DomainListScreen],
    ['user', 'domains/bob.test', DomainDetailScreen],
    ['user', 'dns', DnsManageScreen],
    ['admin', 'dns', DnsAdminScreen],
    ['admin', 'dns/bob.test', DnsZoneScreen],
    ['user', 'ssl', CertificatesScreen],
  ] as const)('uses the real domain screen for %s %s', (level, rest, component) => {
    expect(resolveScreen(level, rest)?.def.component).toBe(component);
  });

  it.each([
    ['email', 'Email accounts', EmailAccountsScreen],
    ['forwarders', 'Forwarders / catch-all', EmailAccountsScreen],
    ['mail-setup', 'Mail client setup', MailSetupScreen],
  ] as const)('uses the real mail screen for user %s (%s)', (rest, title, component) => {
    const got = resolveScreen('user', rest);
    expect(got?.def.title).toBe(title);
    expect(got?.def.component).toBe(component);
  });
});

describe('registry', () => {
  it('holds the 21 modules in their fixed order', () => {
    expect(modules.length).toBe(21);
    expect(modules[0].id).toBe('certificates');
    expect(modules[20].id).toBe('terminal');
    expect(new Set(modules.map((m) => m.id)).size).toBe(21);
  });

  it('gives every menu entry a screen of its own level', () => {
    for (const e of moduleEntries) {
      expect(e.to.startsWith('/' + e.level + '/'), e.to).toBe(true);
      const got = resolveScreen(e.level, e.to.slice(e.level.length + 2));
      expect(got?.def.title, e.to).toBe(e.label);
    }
  });

  it('leads every link of both skins and the profile menu to a screen', () => {
    for (const level of LEVELS) {
      const links = [
        ...buildZorvikMenu(level, moduleEntries, {}, 0).flatMap((g) => g.items),
        ...buildClassicMenu(level, moduleEntries, {}, 0).flatMap((g) => g.items),
        ...profileItems(level),
      ].filter((it) => !it.planned && !it.external && !it.soon);
      for (const it of links) {
        expect(resolveScreen(level, it.to.slice(level.length + 2)), level + ' ' + it.to).not.toBeNull();
      }
    }
  });
});
