import { DatabaseMonitorScreen } from '../screens/databases/DatabaseMonitor';
import { MySQLScreen } from '../screens/databases/MySQL';
import { defineModule } from './define';

export const mysql = defineModule('mysql', [
  {
    level: 'user',
    group: 'Account manager',
    path: 'databases',
    label: 'MySQL management',
    component: MySQLScreen,
  },
  {
    level: 'admin',
    group: 'Server manager',
    path: 'database-monitor',
    label: 'Database monitor',
    component: DatabaseMonitorScreen,
  },
]);
