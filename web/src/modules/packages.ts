import { ResellerPackagesManageScreen, UserPackagesManageScreen } from '../screens/accounts/PackagesManage';
import { defineModule } from './define';

export const packages = defineModule('packages', [
  {
    level: 'reseller',
    group: 'Account manager',
    path: 'packages-manage',
    label: 'Manage user packages',
    component: UserPackagesManageScreen,
  },
  {
    level: 'admin',
    group: 'Account manager',
    path: 'reseller-packages-manage',
    label: 'Manage reseller packages',
    component: ResellerPackagesManageScreen,
  },
]);
