// Tickets, messages to users, sign-in security, user backups and the
// administrator's view of every DNS zone.
import { SiteBackupsScreen } from '../screens/accountservices/SiteBackups';
import { DnsAdminScreen } from '../screens/domains/DnsAdmin';
import { DnsZoneScreen } from '../screens/domains/DnsZone';
import { LoginKeysScreen } from '../screens/security/LoginKeys';
import { TwoStepScreen } from '../screens/security/TwoStep';
import { SendMessageScreen } from '../screens/support/SendMessage';
import { NewTicketScreen, TicketScreen } from '../screens/support/Ticket';
import type { Level } from '../menu/types';
import { defineModule, type Page } from './define';

// The group that holds the sign-in security entries of each level.
const securityGroup: Record<Level, string> = {
  user: 'Account manager',
  reseller: 'Reseller tools',
  admin: 'Server manager',
};

function security(level: Level): Page[] {
  return [
    { level, group: securityGroup[level], path: 'login-keys', label: 'Login keys', component: LoginKeysScreen },
    { level, group: securityGroup[level], path: 'two-step', label: 'Two-step authentication', component: TwoStepScreen },
  ];
}

function ticket(level: Level): Page {
  return { level, path: 'tickets/:id', label: 'Ticket', component: TicketScreen };
}

export const support = defineModule('support', [
  { level: 'user', group: 'Support', path: 'tickets/new', label: 'Open a ticket', component: NewTicketScreen },
  ticket('user'),
  { level: 'reseller', group: 'Support', path: 'send-message', label: 'Send message to users', component: SendMessageScreen },
  ticket('reseller'),
  { level: 'admin', group: 'Support', path: 'send-message', label: 'Send message to users', component: SendMessageScreen },
  ticket('admin'),
  ...security('user'),
  ...security('reseller'),
  ...security('admin'),
  { level: 'user', group: 'Account manager', path: 'backups', label: 'Create / restore backups', component: SiteBackupsScreen },
  { level: 'admin', group: 'Server manager', path: 'dns', label: 'DNS administration', component: DnsAdminScreen },
  { level: 'admin', path: 'dns/:domain', label: 'DNS zone', component: DnsZoneScreen },
]);
