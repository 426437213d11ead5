// SSH keys, security.txt and per-account resource limits.
import { SecurityTxtScreen } from '../screens/accounttools/SecurityTxt';
import { SecurityTxtReportScreen } from '../screens/accounttools/SecurityTxtReport';
import { SshKeysScreen } from '../screens/accountservices/SshKeys';
import { ResourceLimitsScreen } from '../screens/accounts/ResourceLimits';
import { ResourceUsageScreen } from '../screens/accounts/ResourceUsage';
import { defineModule } from './define';

export const accountExtras = defineModule('account-extras', [
  { level: 'user', group: 'Advanced', path: 'ssh-keys', label: 'SSH keys', evolution: 'USER_SSH_KEYS', feature: 'ssh', component: SshKeysScreen },
  { level: 'user', group: 'Advanced', path: 'security-txt', label: 'security.txt', component: SecurityTxtScreen },
  { level: 'user', group: 'Account manager', path: 'resource-usage', label: 'Resource usage', evolution: 'USER_RESOURCE_LIMITS', component: ResourceUsageScreen },
  { level: 'reseller', group: 'Reseller tools', path: 'security-txt', label: 'Security.txt report', evolution: 'RESELLER_SECURITY_TXT', component: SecurityTxtReportScreen },
  { level: 'reseller', group: 'Reseller tools', path: 'resource-limits', label: 'Resource limits', evolution: 'RESELLER_RESOURCE_LIMITS', component: ResourceLimitsScreen },
  { level: 'admin', group: 'Server manager', path: 'security-txt', label: 'Security.txt report', evolution: 'ADMIN_SECURITY_TXT', component: SecurityTxtReportScreen },
  { level: 'admin', group: 'Server manager', path: 'resource-limits', label: 'Resource limits', evolution: 'ADMIN_RESOURCE_LIMITS', component: ResourceLimitsScreen },
]);
