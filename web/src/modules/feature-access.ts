import { FeatureAccessScreen } from '../screens/access/FeatureAccess';
import { defineModule } from './define';

export const featureAccess = defineModule('feature-access', [
  { level: 'admin', group: 'Account manager', path: 'feature-access', label: 'Feature access', component: FeatureAccessScreen },
]);
