import { defineModule } from './define';

export const clamav = defineModule('clamav', [
  { level: 'user', group: 'Advanced', path: 'clamav', label: 'ClamAV', evolution: 'USER_CLAMAV' },
  { level: 'admin', group: 'Server manager', path: 'clamav', label: 'ClamAV overview' },
]);
