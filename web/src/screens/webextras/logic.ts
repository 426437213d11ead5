// The pure parts of the site screens: the texts built from the listings and
// the request bodies the forms send.
import { fmtLimit } from '../../format';

// ----------------------------------------------------------- redirects ----

/** One Redirect line of public_html/.htaccess as the listing sends it. */
export interface Redirect {
  from: string;
  to: string;
  type?: string;
  line?: number;
}

export const REDIRECT_TYPES: { value: string; label: string }[] = [
  { value: '301', label: '301 permanent' },
  { value: '302', label: '302 temporary' },
  { value: '', label: 'default' },
];

/** A line without a status word redirects with 302. */
export function redirectTypeText(type: string | undefined): string {
  return type ? type : '302 (default)';
}

export interface RedirectForm {
  from: string;
  to: string;
  type: string;
}

// "/" redirects the whole site.
export const NEW_REDIRECT: RedirectForm = { from: '/', to: '', type: '301' };

export function redirectBody(f: RedirectForm) {
  return { from: f.from.trim(), to: f.to.trim(), type: f.type };
}

// ---------------------------------------------------------- protection ----

/** One protected folder as the listing sends it. */
export interface ProtectedDir {
  path: string;
  name?: string;
  users?: string[] | null;
  htpasswd?: string;
}

export interface ProtectForm {
  path: string;
  name: string;
}

export const NEW_PROTECT: ProtectForm = { path: '/', name: 'Protected area' };

export interface UserForm {
  path: string;
  user: string;
  password: string;
}

export const NEW_USER: UserForm = { path: '/', user: '', password: '' };

// The web server's password files take at least this many characters.
export const HTPASSWD_POLICY = { MinLength: 4, Difficult: false };

// ------------------------------------------------------------------ PHP ----

/** One editable PHP setting as the listing sends it. */
export interface PHPSetting {
  key: string;
  type?: string;
  default?: string;
  values?: Record<string, string> | null;
  range?: number[] | null;
  current?: string;
  set?: boolean;
}

/** The reply of GET …/php. */
export interface PHPListing {
  php?: { release: string }[] | null;
  php_enabled?: boolean;
  settings?: PHPSetting[] | null;
}

/** Setting name to the new value; null returns it to the server default. */
export type PHPEdits = Record<string, string | null>;

/** The configured releases and what a blank value means. */
export function phpSubtitle(php: PHPListing['php']): string {
  const releases = (php ?? []).map((p) => p.release).filter((r) => r);
  const blank = 'a blank value uses the server default';
  if (releases.length === 0) return `No PHP release configured · ${blank}`;
  return `PHP ${releases.join(', ')} · ${blank}`;
}

/** What a setting's control shows: the edit, else the override, else nothing. */
export function phpShown(s: PHPSetting, edits: PHPEdits): string {
  if (Object.hasOwn(edits, s.key)) return edits[s.key] ?? '';
  return s.set ? (s.current ?? '') : '';
}

/** The edits with one control's new text; an emptied control gives null. */
export function phpEdit(edits: PHPEdits, key: string, text: string): PHPEdits {
  return { ...edits, [key]: text === '' ? null : text };
}

/** The choices of a select ("" is the server default), the shown value kept. */
export function phpChoices(s: PHPSetting, shown: string): { value: string; label: string }[] {
  const out =
    s.type === 'bool'
      ? [
          { value: 'On', label: 'On' },
          { value: 'Off', label: 'Off' },
        ]
      : Object.entries(s.values ?? {}).map(([value, label]) => ({ value, label: label || value }));
  // A stored value the template no longer offers still shows as it is.
  if (shown !== '' && !out.some((c) => c.value === shown)) out.push({ value: shown, label: shown });
  return [{ value: '', label: '(default)' }, ...out];
}

/** The placeholder of a number field with a low and a high bound. */
export function rangeText(range: PHPSetting['range']): string {
  return range && range.length === 2 ? `${range[0]} – ${range[1]}` : '';
}

// ------------------------------------------------------------- pointers ----

export interface Pointer {
  name: string;
  alias?: boolean;
}

/** The reply of GET …/pointers. */
export interface PointerListing {
  pointers?: Pointer[] | null;
  limit?: number | string;
  dns_warning?: string;
}

export function pointerSubtitle(l: PointerListing): string {
  return `${(l.pointers ?? []).length} of ${fmtLimit(l.limit)} pointers used`;
}

export function pointerTypeText(p: Pointer, domain: string): string {
  return p.alias ? 'alias (same site, shares mail)' : 'redirect to ' + domain;
}

export function pointerBody(name: string, alias: boolean) {
  return { pointer: name.trim().toLowerCase(), alias };
}

// ------------------------------------------------ MIME types, handlers ----

export interface ExtMapping {
  value: string;
  ext: string;
}

export type ExtKind = 'mime' | 'handlers';

/** What differs between the MIME type and the handler screens. */
export const EXT_KINDS: Record<
  ExtKind,
  { title: string; subtitle: string; valueLabel: string; valueHint: string; addTitle: string }
> = {
  mime: {
    title: 'MIME types',
    subtitle: 'Extra AddType directives: the content type the web server sends for these file extensions.',
    valueLabel: 'MIME type',
    valueHint: 'Lower case, type/subtype, e.g. application/x-foo.',
    addTitle: 'Add or change a MIME type',
  },
  handlers: {
    title: 'Apache handlers',
    subtitle: 'Extra AddHandler directives: the handler the web server runs for these file extensions.',
    valueLabel: 'Handler',
    valueHint: 'Letters, digits and _ . + - (e.g. cgi-script).',
    addTitle: 'Add or change a handler',
  },
};

export function extBody(value: string, ext: string) {
  return { value: value.trim(), ext: ext.trim() };
}
