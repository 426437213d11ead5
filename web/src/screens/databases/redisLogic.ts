// What the Redis screens compute from the server's replies.

/** The account's instance as GET /api/user/redis gives it. */
export interface RedisInstance {
  user?: string;
  enabled?: boolean;
  active?: string;
  socket?: string;
  password?: string;
  used_memory?: string;
  maxmemory_mb?: number;
  keys?: string;
}

export interface RedisView {
  allowed?: boolean;
  installed?: boolean;
  server?: string;
  instance?: RedisInstance;
}

export interface RedisAdminView {
  server?: string;
  default_mb?: number;
  policy?: string;
  instances?: RedisInstance[] | null;
}

/** Shown in place of the password until the owner asks to see it. */
export const HIDDEN_PASSWORD = '\u2022'.repeat(16);
/** Stands for the password in the connection examples while it is hidden. */
export const PASSWORD_PLACEHOLDER = 'YOUR_REDIS_PASSWORD';

export function isRunning(active: string | undefined): boolean {
  return active === 'active';
}

/** "<used_memory> of <maxmemory_mb> MB" ("—" for a server that reports none). */
export function memoryText(i: RedisInstance): string {
  return `${i.used_memory || '\u2014'} of ${i.maxmemory_mb ?? 0} MB`;
}

export function adminSubtitle(v: RedisAdminView): string {
  return v.server ? 'Server binary: ' + v.server : 'redis-server / valkey-server is not installed';
}

// PHP single-quoted text: backslash and quote escaped.
function phpQuote(s: string): string {
  return "'" + s.replace(/\\/g, '\\\\').replace(/'/g, "\\'") + "'";
}

/** The wp-config.php constants of a Redis object-cache plugin. */
export function wordpressSnippet(socket: string, password: string): string {
  return [
    "define('WP_REDIS_SCHEME', 'unix');",
    `define('WP_REDIS_PATH', ${phpQuote(socket)});`,
    `define('WP_REDIS_PASSWORD', ${phpQuote(password)});`,
  ].join('\n');
}

/** The lines of a Laravel .env for the socket. */
export function laravelSnippet(socket: string, password: string): string {
  return ['REDIS_CLIENT=phpredis', `REDIS_HOST=${socket}`, 'REDIS_PORT=0', `REDIS_PASSWORD=${password}`].join('\n');
}
