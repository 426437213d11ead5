import { defineModule } from './define';

export const webExtras = defineModule('web-extras', [
  { level: 'user', group: 'Account manager', path: 'pointers', label: 'Domain pointers' },
  { level: 'user', group: 'Advanced', path: 'php', label: 'PHP settings', feature: 'php' },
  { level: 'user', group: 'Advanced', path: 'redirects', label: 'Site redirection' },
  { level: 'user', group: 'Advanced', path: 'protected', label: 'Protected directories' },
  { level: 'user', group: 'Advanced', path: 'mime', label: 'MIME types' },
  { level: 'user', group: 'Advanced', path: 'handlers', label: 'Apache handlers' },
]);
