import { AdminBackupsScreen } from '../screens/adminbackups/AdminBackups';
import { BruteForceScreen } from '../screens/admin/BruteForce';
import { LogViewerScreen } from '../screens/admin/LogViewer';
import { PanelSettingsScreen } from '../screens/admin/PanelSettings';
import { ProcessesScreen } from '../screens/admin/Processes';
import { RebootScreen } from '../screens/admin/Reboot';
import { ServicesScreen } from '../screens/admin/Services';
import { SystemPackagesScreen } from '../screens/admin/SystemPackages';
import { MailQueueScreen } from '../screens/mail/MailQueue';
import { defineModule } from './define';

const group = 'Server manager';

export const serverTools = defineModule('server-tools', [
  { level: 'admin', group, path: 'services', label: 'Service monitor', component: ServicesScreen },
  { level: 'admin', group, path: 'logs', label: 'Log viewer', component: LogViewerScreen },
  { level: 'admin', group, path: 'mail-queue', label: 'Mail queue', component: MailQueueScreen },
  { level: 'admin', group, path: 'processes', label: 'Process monitor', component: ProcessesScreen },
  { level: 'admin', group, path: 'brute-force', label: 'Brute force monitor', component: BruteForceScreen },
  { level: 'admin', group, path: 'system-packages', label: 'System packages', component: SystemPackagesScreen },
  { level: 'admin', group, path: 'backups', label: 'Admin backup / transfer', component: AdminBackupsScreen },
  { level: 'admin', group, path: 'zorvik-settings', label: 'ZorvikPanel settings', component: PanelSettingsScreen },
  { level: 'admin', group, path: 'reboot', label: 'Reboot', component: RebootScreen },
]);
