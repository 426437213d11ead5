import { WordPressScreen } from '../screens/wordpress/WordPress';
import { defineModule } from './define';

export const wordpress = defineModule('wordpress', [
  {
    level: 'user',
    group: 'Advanced',
    path: 'wordpress',
    label: 'WordPress Manager',
    evolution: 'USER_WORDPRESS',
    component: WordPressScreen,
  },
]);
