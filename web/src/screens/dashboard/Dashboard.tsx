import { useMemo } from 'preact/hooks';
import { buildClassicMenu } from '../../menu/classic';
import { skinOf } from '../../menu/skin';
import { moduleEntries } from '../../modules/registry';
import { useSession } from '../../session/store';
import { Icon } from '../../shell/icons';
import { MenuLink } from '../../shell/MenuLink';
import { tileMark } from './facts';
import { ZorvikDashboard } from './ZorvikDashboard';
import './dashboard.css';

// The branch address of each level: in the classic skin a card of tiles per
// category above the overview, in the panel's own skin the overview alone.
export function Dashboard() {
  const { state } = useSession();
  const classic = state !== null && skinOf(state.prefs) === 'classic';
  const groups = useMemo(
    () => (state && classic ? buildClassicMenu(state.session.level, moduleEntries, state.features, state.unread ?? 0) : []),
    [state, classic],
  );
  if (!state) return null;
  if (!classic) return <ZorvikDashboard state={state} />;
  return (
    <>
      <div class="dash-tiles">
        {groups
          .filter((g) => g.items.length > 0)
          .map((g) => (
            <section class="dash-card tile-card" key={g.id ?? g.title}>
              <h2>
                {g.icon && <Icon name={g.icon} />} {g.title}
              </h2>
              <ul class="tiles">
                {g.items.map((it) => (
                  <li key={it.to + it.label}>
                    <MenuLink item={it}>
                      <span class="tile-mark" aria-hidden="true">
                        {tileMark(it.label)}
                      </span>
                    </MenuLink>
                  </li>
                ))}
              </ul>
            </section>
          ))}
      </div>
      <h2 class="dash-overview">Overview</h2>
      <ZorvikDashboard state={state} />
    </>
  );
}
