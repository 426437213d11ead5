import { CertificatesScreen } from '../screens/domains/Certificates';
import { defineModule } from './define';

export const certificates = defineModule('certificates', [
  {
    level: 'user',
    group: 'Account manager',
    path: 'ssl',
    label: 'SSL certificates',
    feature: 'ssl',
    component: CertificatesScreen,
  },
]);
