import { CustomBuildScreen } from '../screens/dbengine/DBEngineScreen';
import { defineModule } from './define';

export const custombuild = defineModule('custombuild', [
  { level: 'admin', group: 'Server manager', path: 'custombuild', label: 'CustomBuild', component: CustomBuildScreen },
]);
