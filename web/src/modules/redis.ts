import { defineModule } from './define';

export const redis = defineModule('redis', [
  { level: 'user', group: 'Advanced', path: 'redis', label: 'Redis', evolution: 'USER_REDIS' },
  { level: 'admin', group: 'Server manager', path: 'redis', label: 'Redis instances' },
]);
