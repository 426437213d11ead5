import { CustomBuildScreen } from '../screens/admin/CustomBuild';
import { defineModule } from './define';

export const custombuild = defineModule('custombuild', [
  { level: 'admin', group: 'Server manager', path: 'custombuild', label: 'CustomBuild', component: CustomBuildScreen },
]);
