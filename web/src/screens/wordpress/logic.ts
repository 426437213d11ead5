// Pure helpers of the WordPress Manager screen.

export interface WPInstall {
  path: string;
  rel: string;
  domain: string;
  version: string;
}

export interface WPListing {
  allowed?: boolean;
  wpcli?: string;
  php?: string;
  installs?: WPInstall[] | null;
  domains?: string[] | null;
}

export interface WPItem {
  name: string;
  title?: string;
  status?: string;
  version?: string;
  update?: string;
  update_version?: string;
}

export interface WPSite {
  path?: string;
  version?: string;
  siteurl?: string;
  core_updates?: { version?: string }[] | Record<string, unknown>;
  plugins?: WPItem[] | Record<string, unknown>;
  themes?: WPItem[] | Record<string, unknown>;
  admins?: { ID?: number; user_login?: string; user_email?: string }[] | Record<string, unknown>;
  debug?: boolean;
  errors?: Record<string, string>;
}

export interface InstallForm {
  domain: string;
  sub: string;
  title: string;
  adminUser: string;
  adminEmail: string;
}

/** A JSON value that WP-CLI answered as a list, else an empty list. */
export function listOf<T>(v: T[] | Record<string, unknown> | undefined | null): T[] {
  return Array.isArray(v) ? v : [];
}

/** The note shown while WP-CLI or PHP is missing. */
export function missingText(php: string | undefined): string {
  return 'WP-CLI is not installed on this server' + (php ? '' : ' (no PHP command-line binary found)') + '.';
}

/** The version of the first core update, or "" when there is none. */
export function coreUpdate(site: WPSite): string {
  return listOf(site.core_updates)[0]?.version ?? '';
}

/** The plugins or themes WP-CLI reports an update for. */
export function withUpdates(items: WPItem[]): WPItem[] {
  return items.filter((i) => i.update === 'available');
}

/** A plugin's or theme's version, with the update's after an arrow. */
export function versionText(item: WPItem): string {
  const v = item.version ?? '';
  return item.update === 'available' && item.update_version ? `${v} → ${item.update_version}` : v;
}

/** Each reported problem: its name and the first 300 characters of its text. */
export function problems(errors: Record<string, string> | undefined): { name: string; text: string }[] {
  return Object.entries(errors ?? {}).map(([name, text]) => ({ name, text: String(text).slice(0, 300) }));
}

/** The body of POST /api/user/wordpress/install. */
export function installBody(f: InstallForm) {
  return { domain: f.domain, sub: f.sub, title: f.title, admin_user: f.adminUser, admin_email: f.adminEmail };
}
