// What the app reads from GET /api/session/state.
import type { PasswordPolicy } from '../password';

export type Level = 'admin' | 'reseller' | 'user';

export interface Prefs {
  skin?: string;
  // Classic-menu category id to true for each collapsed category.
  collapsed?: Record<string, boolean>;
  // Stored by the server; the app never sets or reads it.
  dark?: unknown;
}

export interface SessionState {
  session: {
    username: string;
    // The real login while acting as another account.
    login_as?: string;
    level: Level;
    levels: Level[];
    csrf: string;
    active_domain?: string;
    servername: string;
    writes_enabled: boolean;
    // The custom file the server reads, sent while writes are off.
    custom_path?: string;
  };
  account: any;
  usage?: { rows: Record<string, { used: any; limit: any; percent?: number }> };
  unread: number;
  domains: string[];
  features: Record<string, boolean>;
  // The rules every new password must pass; the generators meet them.
  password_policy?: PasswordPolicy;
  prefs?: Prefs;
  reseller?: any;
  reseller_usage?: Record<string, number>;
}
