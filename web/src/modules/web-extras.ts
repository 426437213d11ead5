import { HandlersScreen, MimeTypesScreen } from '../screens/webextras/ExtMappings';
import { PhpSettingsScreen } from '../screens/webextras/PhpSettings';
import { PointersScreen } from '../screens/webextras/Pointers';
import { ProtectedScreen } from '../screens/webextras/Protected';
import { RedirectsScreen } from '../screens/webextras/Redirects';
import { defineModule } from './define';

export const webExtras = defineModule('web-extras', [
  { level: 'user', group: 'Account manager', path: 'pointers', label: 'Domain pointers', component: PointersScreen },
  { level: 'user', group: 'Advanced', path: 'php', label: 'PHP settings', feature: 'php', component: PhpSettingsScreen },
  { level: 'user', group: 'Advanced', path: 'redirects', label: 'Site redirection', component: RedirectsScreen },
  { level: 'user', group: 'Advanced', path: 'protected', label: 'Protected directories', component: ProtectedScreen },
  { level: 'user', group: 'Advanced', path: 'mime', label: 'MIME types', component: MimeTypesScreen },
  { level: 'user', group: 'Advanced', path: 'handlers', label: 'Apache handlers', component: HandlersScreen },
]);
