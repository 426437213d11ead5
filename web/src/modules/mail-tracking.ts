import { IMAPSyncScreen } from '../screens/imapsync/IMAPSync';
import { defineModule } from './define';

export const mailTracking = defineModule('mail-tracking', [
  { level: 'user', group: 'Email manager', path: 'email-tracking', label: 'E-mail tracking', evolution: 'USER_EMAIL_TRACKING' },
  { level: 'user', group: 'Email manager', path: 'imapsync', label: 'IMAP sync', evolution: 'USER_IMAPSYNC', component: IMAPSyncScreen },
  { level: 'admin', group: 'Server manager', path: 'email-tracking', label: 'E-mail tracking', evolution: 'ADMIN_EMAIL_TRACKING' },
  { level: 'admin', group: 'Server manager', path: 'email-summary', label: 'E-mail summary', evolution: 'ADMIN_EMAIL_SUMMARY' },
]);
