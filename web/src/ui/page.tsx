// Page elements every screen shares: the header, the load states and the
// read-only banner.
import { Fragment, type ComponentChildren } from 'preact';
import { Link } from '../router';
import { useSession } from '../session/store';
import './ui.css';

export function PageHeader(props: {
  title: string;
  subtitle?: ComponentChildren;
  crumbs?: { href: string; label: string }[];
  actions?: ComponentChildren;
}) {
  return (
    <header class="page-header">
      <div class="page-header-text">
        {props.crumbs && props.crumbs.length > 0 && (
          <nav class="crumbs" aria-label="Breadcrumb">
            {props.crumbs.map((c, i) => (
              <Fragment key={c.href}>
                {i > 0 && ' / '}
                <Link href={c.href}>{c.label}</Link>
              </Fragment>
            ))}
          </nav>
        )}
        <h1>{props.title}</h1>
        {props.subtitle && <p class="page-subtitle">{props.subtitle}</p>}
      </div>
      {props.actions && <div class="page-actions">{props.actions}</div>}
    </header>
  );
}

export function Loading() {
  return <p class="state-loading">Loading…</p>;
}

export function LoadError(props: { error: string }) {
  return (
    <p class="state-error" role="alert">
      {"Couldn't load this page: " + props.error}
    </p>
  );
}

export function EmptyState(props: { children?: ComponentChildren }) {
  return <div class="state-empty">{props.children}</div>;
}

// Shown on screens that write, while the server has writes turned off.
export function ReadOnlyBanner() {
  const { state } = useSession();
  if (!state || state.session.writes_enabled !== false) return null;
  return (
    <div class="readonly-banner" role="status">
      ZorvikPanel is in read-only mode: you can preview every change, but nothing is written. An
      administrator enables writes with <code>writes=on</code> in{' '}
      <code>{state.session.custom_path || '/usr/local/zorvik/custom/zorvik.conf'}</code> and{' '}
      <code>systemctl reload zorvik</code>.
    </div>
  );
}
