// The menu of the panel's own skin: the base menu with the feature modules'
// entries merged in, in registry order.

import { baseMenu } from './base';
import type { Level, MenuEntry, MenuGroup } from './types';

// An entry is shown when it belongs to the level and its feature flag, if it
// names one, is not explicitly false. A missing flag hides nothing.
export function entryShown(
  e: MenuEntry,
  level: Level,
  features: Record<string, boolean> | undefined,
): boolean {
  if (e.level !== level) return false;
  if (e.feature && features && features[e.feature] === false) return false;
  return true;
}

export function buildZorvikMenu(
  level: Level,
  entries: readonly MenuEntry[],
  features: Record<string, boolean> | undefined,
  unread: number,
): MenuGroup[] {
  const groups = baseMenu(level, unread);
  for (const e of entries) {
    if (!entryShown(e, level, features)) continue;
    let group = groups.find((g) => g.title === e.group);
    if (!group) {
      group = { title: e.group, items: [] };
      groups.push(group);
    }
    const item = { to: e.to, label: e.label };
    // Replacing drops the placeholder's soon mark and any badge.
    const at = group.items.findIndex((it) => it.to === e.to);
    if (at >= 0) group.items[at] = item;
    else group.items.push(item);
  }
  return groups;
}
