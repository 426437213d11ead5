// Menu data shared by both skins. Everything here is plain data, so the menu
// logic can be tested without a browser.

import type { Level } from '../session/types';

export type { Level };

// A menu entry a feature module contributes.
export interface MenuEntry {
  level: Level;
  group: string;
  to: string; // absolute address, such as /user/ssl
  label: string;
  evolution?: string; // the classic menu key this entry answers
  feature?: string; // hidden when the account's flag of this name is false
}

export interface MenuItem {
  to: string;
  label: string;
  badge?: number;
  soon?: boolean; // a screen that is not built yet
  planned?: boolean; // a classic entry without a screen
  external?: boolean; // an address outside the application
}

export type IconName =
  | 'account'
  | 'server'
  | 'tools'
  | 'system'
  | 'extra'
  | 'support'
  | 'email'
  | 'advanced'
  | 'more';

export interface MenuGroup {
  title: string;
  items: MenuItem[];
  id?: string; // classic categories only
  icon?: IconName; // classic categories only
}

export const PLANNED_TITLE = 'An Evolution screen ZorvikPanel has not built yet';
export const SOON_TITLE = 'Not yet rebuilt in ZorvikPanel';
