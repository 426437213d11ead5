// The two skins and which one a login uses.

import type { Prefs } from '../session/types';

export type SkinId = 'zorvik' | 'classic';

export interface SkinInfo {
  id: SkinId;
  name: string;
  description: string;
}

export const SKINS: SkinInfo[] = [
  { id: 'zorvik', name: 'ZorvikPanel', description: 'Compact sidebar grouped by task, overview dashboard.' },
  {
    id: 'classic',
    name: 'Classic (Evolution-style)',
    description:
      "DirectAdmin Evolution's navigation: the same menu categories, in the same order, with the same " +
      'entries; a collapsible sidebar, menu search, profile menu and category dashboard. Entries not built ' +
      'yet are shown greyed.',
  },
];

// Only an explicit "classic" picks the classic skin; anything else, or no
// preferences at all, gives the panel's own.
export function skinOf(prefs: Prefs | undefined | null): SkinId {
  return prefs?.skin === 'classic' ? 'classic' : 'zorvik';
}
