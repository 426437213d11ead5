import { NameServersScreen } from '../screens/accounttools/NameServers';
import { WelcomeMessagesScreen } from '../screens/support/SendMessage';
import { defineModule } from './define';

const group = 'Account manager';

export const accountTools = defineModule('account-tools', [
  { level: 'reseller', group, path: 'create-user', label: 'Add new user' },
  { level: 'reseller', group, path: 'nameservers', label: 'Name servers', component: NameServersScreen },
  { level: 'reseller', group, path: 'messages-edit', label: 'Welcome messages', component: WelcomeMessagesScreen },
  { level: 'admin', group, path: 'create-user', label: 'Add new user' },
  { level: 'admin', group, path: 'create-reseller', label: 'Create reseller' },
  { level: 'admin', group, path: 'create-admin', label: 'Create administrator' },
  { level: 'admin', group, path: 'move-users', label: 'Move users' },
  { level: 'admin', group, path: 'nameservers', label: 'Name servers', component: NameServersScreen },
  { level: 'admin', group, path: 'messages-edit', label: 'Welcome messages', component: WelcomeMessagesScreen },
]);
