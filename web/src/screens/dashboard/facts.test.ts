import { describe, expect, it } from 'vitest';
import type { SessionState } from '../../session/types';
import { dashboardFigures, dashboardSubtitle, serverFacts, tileMark, usageTable } from './facts';

function state(over: Partial<SessionState>): SessionState {
  return {
    session: { username: 'u', level: 'user', levels: ['user'], csrf: '', servername: 's', writes_enabled: true },
    account: { limits: { quota: 100 } },
    usage: { rows: {} },
    unread: 0,
    domains: [],
    features: {},
    ...over,
  };
}

describe('dashboard', () => {
  it.each([
    ['user', { domain: 'a.test', package: 'starter' }, 'user level · a.test · package starter'],
    ['reseller', { domain: 'r.test', package: '' }, 'reseller level · r.test'],
    ['admin', { domain: '', package: 'admin' }, 'admin level · package admin'],
  ])('subtitle at the %s level', (level, account, want) => {
    expect(dashboardSubtitle(level, account)).toBe(want);
  });

  it('shows used of limit unless unlimited, and users created only with reseller counters', () => {
    const s = state({
      usage: {
        rows: {
          quota: { used: 2048, limit: 4096 },
          bandwidth: { used: 10, limit: 'unlimited' },
          vdomains: { used: 1, limit: 3 },
        },
      },
    });
    const values = Object.fromEntries(dashboardFigures(s).map((f) => [f.label, f.value]));
    expect(values).toEqual({
      'Disk used': '2 GB of 4 GB',
      'Bandwidth this month': '10 MB',
      Domains: '1 of 3',
      'Email accounts': '0',
      Databases: '0',
    });
    const r = dashboardFigures(state({ reseller_usage: { nusers: 4 } }));
    expect(r[r.length - 1]).toEqual({ label: 'Users created', value: '4' });
  });

  it("measures a reseller's allowances against what was handed out, else the account's limits", () => {
    const reseller = usageTable(state({ reseller: { limits: { nusers: 10 } }, reseller_usage: { nusers: 4 } }));
    expect(reseller).toEqual({ limits: { nusers: 10 }, usage: { nusers: { used: 4 } } });
    const own = usageTable(state({ usage: { rows: { quota: { used: 5, limit: 100 } } } }));
    expect(own.limits).toEqual({ quota: 100 });
    expect(own.usage).toEqual({ quota: { used: 5, limit: 100 } });
  });

  it.each([
    [
      'a full stack',
      { exim: true, dovecot: true, spamd: 'rspamd', clamav: true, php: [{ release: '8.3', mode: 'php-fpm' }, { release: '8.1', mode: 'lsphp' }] },
      { PHP: '8.3 (php-fpm), 8.1 (lsphp)', Mail: 'Exim, Dovecot, rspamd, ClamAV' },
    ],
    ['no spam daemon, no PHP', { exim: true, spamd: 'no', php: null }, { PHP: 'none', Mail: 'Exim' }],
    ['nothing known', {}, { PHP: 'none', Mail: '—' }],
  ])('server facts: %s', (_name, stack, want) => {
    const facts = Object.fromEntries(serverFacts({ servername: 'h', os: { pretty_name: 'OS', kernel: 'k' }, stack }));
    expect({ PHP: facts.PHP, Mail: facts.Mail }).toEqual(want);
  });

  it.each([
    ['Add New User', 'Ad'],
    ['E-mail Accounts', 'Em'],
    ['cPanel Import', 'cP'],
    ['2FA codes', '2F'],
    ['.htaccess', 'ht'],
  ])('tile mark of %j is %j', (label, want) => {
    expect(tileMark(label)).toBe(want);
  });
});
