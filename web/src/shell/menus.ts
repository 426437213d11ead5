import { useMemo } from 'preact/hooks';
import { buildClassicMenu } from '../menu/classic';
import type { MenuGroup } from '../menu/types';
import { buildZorvikMenu } from '../menu/zorvik';
import { moduleEntries } from '../modules/registry';
import type { SessionState } from '../session/types';

// The menu of a skin for the session, rebuilt when the session state changes.
export function useMenu(state: SessionState, skin: 'zorvik' | 'classic'): MenuGroup[] {
  return useMemo(() => {
    const build = skin === 'classic' ? buildClassicMenu : buildZorvikMenu;
    return build(state.session.level, moduleEntries, state.features, state.unread ?? 0);
  }, [state, skin]);
}
