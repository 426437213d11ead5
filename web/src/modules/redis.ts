import { RedisScreen } from '../screens/databases/Redis';
import { RedisInstancesScreen } from '../screens/databases/RedisInstances';
import { defineModule } from './define';

export const redis = defineModule('redis', [
  {
    level: 'user',
    group: 'Advanced',
    path: 'redis',
    label: 'Redis',
    evolution: 'USER_REDIS',
    component: RedisScreen,
  },
  {
    level: 'admin',
    group: 'Server manager',
    path: 'redis',
    label: 'Redis instances',
    component: RedisInstancesScreen,
  },
]);
