// Collapsed classic categories, stored in the preferences as key -> true.

import type { MenuGroup } from './types';

export function groupKey(g: MenuGroup): string {
  return g.id ?? g.title;
}

// A new map with the key flipped: collapsing stores true, expanding drops the
// key, so the stored map only ever names collapsed categories.
export function toggleCollapsed(
  map: Record<string, boolean> | undefined,
  key: string,
): Record<string, boolean> {
  const next = { ...(map ?? {}) };
  if (next[key]) delete next[key];
  else next[key] = true;
  return next;
}
