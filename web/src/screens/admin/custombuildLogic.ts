// CustomBuild screen: the build cards, the versions' update targets and the
// texts the tabs share.

export interface CBOption {
  key: string;
  value: string;
}
export interface CBSection {
  name: string;
  options: CBOption[] | null;
}
export interface CBVersion {
  software: string;
  installed: string;
  latest: string;
  up_to_date: boolean;
  note?: string;
}
export interface CBVerdict {
  ok: boolean;
  message?: string;
  at: string;
  source: string;
}
export interface CBState {
  dir: string;
  custombuild: string;
  script_present: boolean;
  stack?: { webserver?: string; php?: { release: string }[] | null; mysql_inst?: string; mysql?: string };
  running_job: { id: string; title: string } | null;
  versions: CBVersion[] | null;
  versions_raw: string;
  versions_at: string;
  targets: string[];
  sections: CBSection[] | null;
  choices: Record<string, string[]>;
  verdicts: Record<string, Record<string, CBVerdict>>;
  probeable: string[];
  choices_source: { versions_txt: boolean; entries: number };
  license_note: string;
}

export const ZERO_TIME = '0001-01-01T00:00:00Z';

export interface Card {
  target: string;
  title: string;
  deps: boolean;
  help: string;
}

export const CARDS: Card[] = [
  { target: 'update', title: 'Fetch latest versions', deps: false, help: './build update — downloads the current version list (no software is changed).' },
  { target: 'all', title: 'Rebuild everything that changed', deps: true, help: './build all d — updates every installed component that has a newer version.' },
  { target: 'php', title: 'Rebuild PHP', deps: true, help: './build php d — rebuilds every configured PHP slot with its dependencies.' },
  { target: 'apache', title: 'Rebuild Apache', deps: true, help: './build apache d' },
  { target: 'nginx', title: 'Rebuild nginx', deps: true, help: './build nginx d' },
  { target: 'mysql', title: 'Rebuild / switch MySQL · MariaDB', deps: false, help: './build mysql — installs the engine selected in options (mysql_inst / mysql). Back up first.' },
  { target: 'exim', title: 'Rebuild Exim', deps: false, help: './build exim' },
  { target: 'dovecot', title: 'Rebuild Dovecot', deps: false, help: './build dovecot' },
  { target: 'proftpd', title: 'Rebuild ProFTPD', deps: false, help: './build proftpd' },
  { target: 'roundcube', title: 'Update Roundcube', deps: false, help: './build roundcube' },
  { target: 'phpmyadmin', title: 'Update phpMyAdmin', deps: false, help: './build phpmyadmin' },
  { target: 'rewrite_confs', title: 'Rewrite configs', deps: false, help: './build rewrite_confs — regenerates Apache/nginx/PHP configs from CustomBuild templates.' },
];

const UPDATE_TARGETS: [RegExp, string][] = [
  [/^php/, 'php'],
  [/apache/, 'apache'],
  [/nginx/, 'nginx'],
  [/openlitespeed/, 'openlitespeed'],
  [/mysql|mariadb/, 'mysql'],
  [/exim/, 'exim'],
  [/dovecot/, 'dovecot'],
  [/proftpd/, 'proftpd'],
  [/pure-?ftpd/, 'pureftpd'],
  [/roundcube/, 'roundcube'],
  [/phpmyadmin/, 'phpmyadmin'],
  [/clamav/, 'clamav'],
  [/rspamd/, 'rspamd'],
  [/spamassassin/, 'spamassassin'],
  [/modsecurity/, 'modsecurity'],
  [/awstats/, 'awstats'],
  [/webalizer/, 'webalizer'],
  [/redis/, 'redis'],
  [/openssl/, 'openssl'],
  [/curl/, 'curl'],
  [/zlib/, 'zlib'],
  [/pcre/, 'pcre'],
  [/composer/, 'composer'],
  [/wp-cli/, 'wp-cli'],
  [/ioncube/, 'ioncube'],
  [/pigeonhole/, 'pigeonhole'],
];

/** The build target that updates a software of the versions list, if offered. */
export function updateTarget(software: string, targets: string[]): string | null {
  const name = software.toLowerCase();
  for (const [re, target] of UPDATE_TARGETS) {
    if (re.test(name) && targets.includes(target)) return target;
  }
  return null;
}

/** Targets updated with their dependencies. */
export const WITH_DEPS = new Set(['php', 'apache', 'nginx']);

/** The state's subtitle. */
export function subtitle(s: CBState): string {
  const parts = [s.dir + (s.custombuild ? ` · CustomBuild ${s.custombuild}` : '')];
  const stack = s.stack ?? {};
  if (stack.webserver) parts.push(stack.webserver);
  const php = (stack.php ?? []).map((p) => p.release);
  parts.push('PHP ' + (php.length > 0 ? php.join('/') : 'none'));
  parts.push(`${stack.mysql_inst ?? ''} ${stack.mysql ?? ''}`.trim());
  return parts.join(' · ');
}

/** A choice's label with its verdict mark. */
export function choiceLabel(value: string, verdict: CBVerdict | undefined): string {
  if (!verdict) return value;
  return value + (verdict.ok ? ' ✓' : ' — refused by CustomBuild');
}

/** The choices a key offers: its list, with the current value added when missing. */
export function choicesFor(key: string, current: string, choices: Record<string, string[]>): string[] | null {
  const list = choices[key];
  if (!list) return null;
  return list.includes(current) ? list : [...list, current];
}

/** The sections with only the keys holding the filter text, empty ones dropped. */
export function filterSections(sections: CBSection[] | null, filter: string): { name: string; options: CBOption[] }[] {
  const f = filter.trim().toLowerCase();
  return (sections ?? [])
    .map((s) => ({ ...s, options: (s.options ?? []).filter((o) => o.key.toLowerCase().includes(f)) }))
    .filter((s) => s.options.length > 0);
}

/** The job's outcome in the jobs list. */
export function jobOutcome(j: { running: boolean; exit_code: number }): string {
  if (j.running) return 'running';
  return j.exit_code === 0 ? 'ok' : `exit ${j.exit_code}`;
}
