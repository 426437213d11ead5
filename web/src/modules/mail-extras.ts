import { AutorespondersScreen } from '../screens/mail/Autoresponders';
import { EmailUsageScreen } from '../screens/mail/EmailUsage';
import { MailSetupScreen } from '../screens/mail/MailSetup';
import { SpamScreen } from '../screens/mail/Spam';
import { VacationScreen } from '../screens/mail/Vacation';
import { defineModule } from './define';

const group = 'Email manager';

export const mailExtras = defineModule('mail-extras', [
  { level: 'user', group, path: 'autoresponders', label: 'Autoresponders', component: AutorespondersScreen },
  { level: 'user', group, path: 'vacation', label: 'Vacation messages', component: VacationScreen },
  { level: 'user', group, path: 'spam', label: 'Spam filters', feature: 'spam', component: SpamScreen },
  { level: 'user', group, path: 'email-usage', label: 'Email usage', component: EmailUsageScreen },
  { level: 'user', group, path: 'mail-setup', label: 'Mail client setup', component: MailSetupScreen },
]);
