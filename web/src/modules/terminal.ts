import { TerminalScreen } from '../terminal/TerminalScreen';
import { defineModule } from './define';

export const terminal = defineModule('terminal', [
  {
    level: 'user',
    group: 'Advanced',
    path: 'terminal',
    label: 'Terminal',
    evolution: 'USER_TERMINAL',
    feature: 'ssh',
    component: TerminalScreen,
  },
]);
