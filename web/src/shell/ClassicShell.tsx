import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { groupKey, toggleCollapsed } from '../menu/collapse';
import { Link, useLocation } from '../router';
import { useSession } from '../session/store';
import type { SessionState } from '../session/types';
import { ActingAs, LevelSwitcher } from './controls';
import { Icon } from './icons';
import { useMenu } from './menus';
import { MenuLink } from './MenuLink';
import { MenuSearch } from './MenuSearch';
import { ProfileMenu } from './ProfileMenu';

// The Evolution-style skin: a white top bar, a dark side menu of collapsible
// categories (a drawer on narrow windows), search and a profile menu.
export function ClassicShell({ state, children }: { state: SessionState; children: ComponentChildren }) {
  const { setPrefs } = useSession();
  const groups = useMenu(state, 'classic');
  const [drawer, setDrawer] = useState(false);
  const [error, setError] = useState('');
  const menuButton = useRef<HTMLButtonElement>(null);
  const path = useLocation();
  const { level, servername } = state.session;
  const collapsed = state.prefs?.collapsed ?? {};

  useEffect(() => setDrawer(false), [path]);
  // The drawer closes on Escape, and the keyboard goes back to its button.
  useEffect(() => {
    if (!drawer) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      // Taken here: an open review below keeps its own Escape.
      e.preventDefault();
      setDrawer(false);
      menuButton.current?.focus();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [drawer]);

  function toggle(key: string) {
    setError('');
    setPrefs({ collapsed: toggleCollapsed(collapsed, key) }).catch((e: unknown) =>
      setError(e instanceof Error ? e.message : String(e)),
    );
  }

  return (
    <div class={drawer ? 'cs cs-drawer-open' : 'cs'}>
      <header class="cs-top">
        <button
          ref={menuButton}
          type="button"
          class="cs-menu-btn"
          aria-label="Menu"
          aria-expanded={drawer ? 'true' : 'false'}
          onClick={() => setDrawer(!drawer)}
        >
          <Icon name="menu" size={20} />
        </button>
        <Link href={'/' + level} class="cs-brand">
          <span class="cs-mark" aria-hidden="true">
            Z
          </span>
          <span class="cs-name">ZorvikPanel</span>
          <span class="cs-server">{servername}</span>
        </Link>
        <div class="cs-top-levels">
          <LevelSwitcher />
        </div>
        <MenuSearch groups={groups} />
        <ActingAs />
        <ProfileMenu />
      </header>
      <nav class="cs-side" aria-label="Main menu">
        <div class="cs-side-levels">
          <LevelSwitcher />
        </div>
        <Link href={'/' + level} class="mi mi-dashboard">
          <Icon name="dashboard" />
          <span class="mi-label">Dashboard</span>
        </Link>
        {error && (
          <p class="shell-error" role="alert">
            {error}
          </p>
        )}
        {groups.map((g) => {
          const key = groupKey(g);
          const shut = collapsed[key] === true;
          return (
            <section class="cs-cat" key={key}>
              <button
                type="button"
                class="cs-cat-head"
                aria-expanded={shut ? 'false' : 'true'}
                onClick={() => toggle(key)}
              >
                {g.icon && <Icon name={g.icon} />}
                <span class="cs-cat-title">{g.title}</span>
                <Icon name="chevron" size={14} />
              </button>
              {!shut &&
                (g.items.length === 0 ? (
                  <p class="cs-empty">No entries</p>
                ) : (
                  <ul>
                    {g.items.map((it) => (
                      <li key={it.to + it.label}>
                        <MenuLink item={it} />
                      </li>
                    ))}
                  </ul>
                ))}
            </section>
          );
        })}
      </nav>
      {drawer && <div class="cs-scrim" onClick={() => setDrawer(false)} />}
      <main class="cs-main">{children}</main>
    </div>
  );
}
