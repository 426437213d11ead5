// SSH keys, security.txt and per-account resource limits.
import { SshKeysScreen } from '../screens/accountservices/SshKeys';
import { defineModule } from './define';

export const accountExtras = defineModule('account-extras', [
  { level: 'user', group: 'Advanced', path: 'ssh-keys', label: 'SSH keys', evolution: 'USER_SSH_KEYS', feature: 'ssh', component: SshKeysScreen },
  { level: 'user', group: 'Advanced', path: 'security-txt', label: 'security.txt' },
  { level: 'user', group: 'Account manager', path: 'resource-usage', label: 'Resource usage', evolution: 'USER_RESOURCE_LIMITS' },
  { level: 'reseller', group: 'Reseller tools', path: 'security-txt', label: 'Security.txt report', evolution: 'RESELLER_SECURITY_TXT' },
  { level: 'reseller', group: 'Reseller tools', path: 'resource-limits', label: 'Resource limits', evolution: 'RESELLER_RESOURCE_LIMITS' },
  { level: 'admin', group: 'Server manager', path: 'security-txt', label: 'Security.txt report', evolution: 'ADMIN_SECURITY_TXT' },
  { level: 'admin', group: 'Server manager', path: 'resource-limits', label: 'Resource limits', evolution: 'ADMIN_RESOURCE_LIMITS' },
]);
