import { FileManagerScreen } from '../screens/files/FileManager';
import { defineModule } from './define';

export const fileManager = defineModule('file-manager', [
  { level: 'user', group: 'Account manager', path: 'files', label: 'File manager', component: FileManagerScreen },
]);
