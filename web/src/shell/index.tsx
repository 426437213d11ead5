import type { ComponentChildren } from 'preact';
import { skinOf } from '../menu/skin';
import { useSession } from '../session/store';
import { ClassicShell } from './ClassicShell';
import { ZorvikShell } from './ZorvikShell';
import './theme.css';
import './shell.css';

// The frame around every signed-in screen, in the login's chosen skin.
export function Shell({ children }: { children?: ComponentChildren }) {
  const { state } = useSession();
  if (!state) return <>{children}</>;
  return skinOf(state.prefs) === 'classic' ? (
    <ClassicShell state={state}>{children}</ClassicShell>
  ) : (
    <ZorvikShell state={state}>{children}</ZorvikShell>
  );
}
