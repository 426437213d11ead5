import { SkinManager } from '../screens/skins/SkinManager';
import { defineModule } from './define';

export const skins = defineModule('skins', [
  { level: 'admin', group: 'Server manager', path: 'skins', label: 'Skin manager', evolution: 'ADMIN_SKINS', component: SkinManager },
  { level: 'reseller', group: 'Reseller tools', path: 'skins', label: 'Skin manager', evolution: 'RESELLER_SKINS', component: SkinManager },
  { level: 'user', group: 'Advanced', path: 'skins', label: 'Skin', component: SkinManager },
]);
