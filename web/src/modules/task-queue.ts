import { TaskQueueScreen } from '../screens/tasks/TaskQueue';
import { defineModule } from './define';

export const taskQueue = defineModule('task-queue', [
  { level: 'admin', group: 'Server manager', path: 'tasks', label: 'Task queue', component: TaskQueueScreen },
]);
