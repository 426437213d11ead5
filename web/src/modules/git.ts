import { GitScreen } from '../screens/git/Git';
import { defineModule } from './define';

export const git = defineModule('git', [
  {
    level: 'user',
    group: 'Advanced',
    path: 'git',
    label: 'Git',
    evolution: 'USER_GIT_VERSION',
    component: GitScreen,
  },
]);
