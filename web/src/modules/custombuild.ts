import { CustomBuildScreen } from '../screens/custombuild/CustomBuild';
import { defineModule } from './define';

export const custombuild = defineModule('custombuild', [
  { level: 'admin', group: 'Server manager', path: 'custombuild', label: 'CustomBuild', component: CustomBuildScreen },
]);
