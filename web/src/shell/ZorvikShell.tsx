import type { ComponentChildren } from 'preact';
import { Link } from '../router';
import type { SessionState } from '../session/types';
import { ActingAs, LevelSwitcher, SignOut, SkinSelect } from './controls';
import { Icon } from './icons';
import { useMenu } from './menus';
import { MenuLink } from './MenuLink';

// The panel's own skin: a top bar and a rail of task groups.
export function ZorvikShell({ state, children }: { state: SessionState; children: ComponentChildren }) {
  const groups = useMenu(state, 'zorvik');
  const { level, username, servername } = state.session;
  return (
    <div class="zs">
      <header class="zs-top">
        <div class="zs-brand">
          <span class="zs-name">ZorvikPanel</span>
          <span class="zs-server">{servername}</span>
        </div>
        <LevelSwitcher />
        <ActingAs />
        <div class="zs-top-end">
          <SkinSelect />
          <span class="zs-signed">
            Signed in as <strong>{username}</strong>
          </span>
          <SignOut />
        </div>
      </header>
      <nav class="zs-rail" aria-label="Main menu">
        <Link href={'/' + level} class="mi mi-dashboard">
          <Icon name="dashboard" />
          <span class="mi-label">Dashboard</span>
        </Link>
        {groups.map((g) => (
          <div class="zs-group" key={g.title}>
            <div class="zs-group-title">{g.title}</div>
            <ul>
              {g.items.map((it) => (
                <li key={it.to} class={it.soon ? 'zs-soon' : undefined}>
                  <MenuLink item={it} markSoon />
                </li>
              ))}
            </ul>
          </div>
        ))}
      </nav>
      <main class="zs-main">{children}</main>
    </div>
  );
}
