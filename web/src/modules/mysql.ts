import { defineModule } from './define';

export const mysql = defineModule('mysql', [
  { level: 'user', group: 'Account manager', path: 'databases', label: 'MySQL management' },
  { level: 'admin', group: 'Server manager', path: 'database-monitor', label: 'Database monitor' },
]);
