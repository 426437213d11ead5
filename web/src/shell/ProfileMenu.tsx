import { useEffect, useRef, useState } from 'preact/hooks';
import { profileItems } from '../menu/classic';
import { useLocation } from '../router';
import { useSession } from '../session/store';
import { SignOut, SkinSelect } from './controls';
import { Icon } from './icons';
import { MenuLink } from './MenuLink';

// The classic skin's account menu; it closes on any press outside it, on
// Escape (focus goes back to its button) and whenever the address changes.
export function ProfileMenu() {
  const { state } = useSession();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const path = useLocation();

  useEffect(() => setOpen(false), [path]);
  useEffect(() => {
    if (!open) return;
    const onPress = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      // Taken here: an open review below keeps its own Escape.
      e.preventDefault();
      setOpen(false);
      button.current?.focus();
    };
    document.addEventListener('pointerdown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  if (!state) return null;
  const { username, level, servername } = state.session;
  return (
    <div class="profile" ref={box}>
      <button
        ref={button}
        type="button"
        class="profile-btn"
        aria-haspopup="true"
        aria-expanded={open ? 'true' : 'false'}
        onClick={() => setOpen(!open)}
      >
        <span class="profile-initial" aria-hidden="true">
          {username.charAt(0).toUpperCase()}
        </span>
        <span class="profile-name">{username}</span>
        <Icon name="chevron" size={14} />
      </button>
      {open && (
        <div class="profile-panel">
          <div class="profile-head">
            <strong>{username}</strong>
            <span>{level + ' · ' + servername}</span>
          </div>
          <nav aria-label="Profile">
            <ul>
              {profileItems(level).map((it) => (
                <li key={it.to}>
                  <MenuLink item={it} />
                </li>
              ))}
            </ul>
          </nav>
          <SkinSelect />
          <SignOut />
        </div>
      )}
    </div>
  );
}
