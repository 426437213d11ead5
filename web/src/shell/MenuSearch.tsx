import { useEffect, useRef, useState } from 'preact/hooks';
import { openExternal } from '../menu/external';
import { searchMenu, type SearchHit } from '../menu/search';
import type { MenuGroup } from '../menu/types';
import { navigate } from '../router';
import { Icon } from './icons';

// How long the hit list stays after the field loses focus, so a click on a
// hit still lands.
const BLUR_CLOSE_MS = 150;

export function MenuSearch({ groups }: { groups: MenuGroup[] }) {
  const [query, setQuery] = useState('');
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const hits = searchMenu(groups, query);

  useEffect(() => () => clearTimeout(timer.current), []);

  function choose(hit: SearchHit) {
    setQuery('');
    setOpen(false);
    if (hit.item.external) openExternal(hit.item.to);
    else navigate(hit.item.to);
  }

  function onKeyDown(e: KeyboardEvent) {
    if (e.key === 'Enter') {
      e.preventDefault();
      if (hits.length > 0) choose(hits[0]);
    } else if (e.key === 'Escape') {
      setQuery('');
      setOpen(false);
    }
  }

  return (
    <div class="menu-search">
      <Icon name="search" />
      <label for="menu-search-field" class="visually-hidden">
        Search the menu
      </label>
      <input
        id="menu-search-field"
        type="search"
        autocomplete="off"
        placeholder="Search the menu"
        value={query}
        onInput={(e) => {
          setQuery((e.currentTarget as HTMLInputElement).value);
          setOpen(true);
        }}
        onFocus={() => {
          clearTimeout(timer.current);
          setOpen(true);
        }}
        onBlur={() => {
          clearTimeout(timer.current);
          timer.current = setTimeout(() => setOpen(false), BLUR_CLOSE_MS);
        }}
        onKeyDown={onKeyDown}
      />
      {open && hits.length > 0 && (
        <ul class="menu-search-hits">
          {hits.map((h) => (
            <li key={h.group + h.item.to + h.item.label}>
              <button
                type="button"
                // Keep the focus in the field so the list does not close first.
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => choose(h)}
              >
                <span class="hit-label">{h.item.label}</span>
                <span class="hit-group">{h.group}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
