import { CreateAdminScreen, CreateResellerScreen, CreateUserScreen } from '../screens/accounts/CreateAccount';
import { MoveUsersScreen } from '../screens/accounts/MoveUsers';
import { NameServersScreen } from '../screens/accounttools/NameServers';
import { WelcomeMessagesScreen } from '../screens/support/SendMessage';
import { defineModule } from './define';

const group = 'Account manager';

export const accountTools = defineModule('account-tools', [
  { level: 'reseller', group, path: 'create-user', label: 'Add new user', component: CreateUserScreen },
  { level: 'reseller', group, path: 'nameservers', label: 'Name servers', component: NameServersScreen },
  { level: 'reseller', group, path: 'messages-edit', label: 'Welcome messages', component: WelcomeMessagesScreen },
  { level: 'admin', group, path: 'create-user', label: 'Add new user', component: CreateUserScreen },
  { level: 'admin', group, path: 'create-reseller', label: 'Create reseller', component: CreateResellerScreen },
  { level: 'admin', group, path: 'create-admin', label: 'Create administrator', component: CreateAdminScreen },
  { level: 'admin', group, path: 'move-users', label: 'Move users', component: MoveUsersScreen },
  { level: 'admin', group, path: 'nameservers', label: 'Name servers', component: NameServersScreen },
  { level: 'admin', group, path: 'messages-edit', label: 'Welcome messages', component: WelcomeMessagesScreen },
]);
