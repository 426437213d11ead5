import { MailSetupScreen } from '../screens/mail/MailSetup';
import { defineModule } from './define';

const group = 'Email manager';

export const mailExtras = defineModule('mail-extras', [
  { level: 'user', group, path: 'autoresponders', label: 'Autoresponders' },
  { level: 'user', group, path: 'vacation', label: 'Vacation messages' },
  { level: 'user', group, path: 'spam', label: 'Spam filters', feature: 'spam' },
  { level: 'user', group, path: 'email-usage', label: 'Email usage' },
  { level: 'user', group, path: 'mail-setup', label: 'Mail client setup', component: MailSetupScreen },
]);
