import { PLANNED_TITLE, SOON_TITLE, type MenuItem } from '../menu/types';
import { externalUrl, openExternal } from '../menu/external';
import { Link, useLocation } from '../router';
import type { ComponentChildren } from 'preact';

// One menu item. Planned and soon items are greyed links that go nowhere;
// external ones open in a new tab on the page's host; the rest navigate.
export function MenuLink({
  item,
  markSoon,
  children,
}: {
  item: MenuItem;
  markSoon?: boolean; // show a "soon" mark beside placeholders
  children?: ComponentChildren; // drawn before the label (an icon or mark)
}) {
  const path = useLocation();
  if (item.planned || item.soon) {
    return (
      <a role="link" aria-disabled="true" class="mi mi-off" title={item.planned ? PLANNED_TITLE : SOON_TITLE}>
        {children}
        <span class="mi-label">{item.label}</span>
        {item.soon && markSoon && <span class="mi-soon"> soon</span>}
      </a>
    );
  }
  if (item.external) {
    const href = typeof window === 'undefined' ? item.to : externalUrl(item.to, window.location);
    return (
      <a
        class="mi"
        href={href}
        target="_blank"
        rel="noopener noreferrer"
        onClick={(e) => {
          e.preventDefault();
          openExternal(item.to);
        }}
      >
        {children}
        <span class="mi-label">{item.label}</span>
        <span class="mi-ext" aria-hidden="true">
          ↗
        </span>
      </a>
    );
  }
  return (
    <Link href={item.to} class={path === item.to ? 'mi mi-active' : 'mi'}>
      {children}
      <span class="mi-label">{item.label}</span>
      {item.badge !== undefined && <span class="mi-badge"> {item.badge}</span>}
    </Link>
  );
}
