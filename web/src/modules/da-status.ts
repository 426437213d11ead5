import { LicenseScreen } from '../screens/admin/License';
import { defineModule } from './define';

export const daStatus = defineModule('da-status', [
  { level: 'admin', group: 'Server manager', path: 'license', label: 'License / versions', component: LicenseScreen },
]);
