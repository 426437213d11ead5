import { ClamAVScreen } from '../screens/admin/ClamAV';
import { ClamAVOverviewScreen } from '../screens/admin/ClamAVOverview';
import { defineModule } from './define';

export const clamav = defineModule('clamav', [
  { level: 'user', group: 'Advanced', path: 'clamav', label: 'ClamAV', evolution: 'USER_CLAMAV', component: ClamAVScreen },
  { level: 'admin', group: 'Server manager', path: 'clamav', label: 'ClamAV overview', component: ClamAVOverviewScreen },
]);
