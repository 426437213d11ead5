import { IMAPSyncScreen } from '../screens/imapsync/IMAPSync';
import { EmailSummaryScreen } from '../screens/mailtrack/Summary';
import { AdminEmailTrackingScreen, UserEmailTrackingScreen } from '../screens/mailtrack/Tracking';
import { defineModule } from './define';

export const mailTracking = defineModule('mail-tracking', [
  { level: 'user', group: 'Email manager', path: 'email-tracking', label: 'E-mail tracking', evolution: 'USER_EMAIL_TRACKING', component: UserEmailTrackingScreen },
  { level: 'user', group: 'Email manager', path: 'imapsync', label: 'IMAP sync', evolution: 'USER_IMAPSYNC', component: IMAPSyncScreen },
  { level: 'admin', group: 'Server manager', path: 'email-tracking', label: 'E-mail tracking', evolution: 'ADMIN_EMAIL_TRACKING', component: AdminEmailTrackingScreen },
  { level: 'admin', group: 'Server manager', path: 'email-summary', label: 'E-mail summary', evolution: 'ADMIN_EMAIL_SUMMARY', component: EmailSummaryScreen },
]);
