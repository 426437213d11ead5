// The classic skin's menu search.

import type { MenuGroup, MenuItem } from './types';

export const MAX_HITS = 12;

export interface SearchHit {
  item: MenuItem;
  group: string; // the category title shown beside the hit
}

// Items whose label contains the trimmed, lower-cased query, in menu order;
// planned and soon items never match, and an empty query matches nothing.
export function searchMenu(groups: readonly MenuGroup[], query: string): SearchHit[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [];
  const hits: SearchHit[] = [];
  for (const g of groups) {
    for (const item of g.items) {
      if (item.planned || item.soon) continue;
      if (!item.label.toLowerCase().includes(q)) continue;
      hits.push({ item, group: g.title });
      if (hits.length === MAX_HITS) return hits;
    }
  }
  return hits;
}
