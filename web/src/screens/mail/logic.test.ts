import { describe, expect, it } from 'vitest';
import {
  catchAllChoice,
  catchAllValue,
  createBody,
  endpointText,
  forwarderBody,
  limitsBody,
  limitsForm,
  mailSubtitle,
  NEW_MAILBOX,
  quotaText,
  sendLimitLabel,
  sendLimitText,
  usageText,
} from './logic';

const sys = { name: 'bob', system: true, usage_bytes: 0, quota_bytes: 0, send_limit: -1 };
const box = (name: string, extra = {}) => ({ name, system: false, usage_bytes: 0, quota_bytes: 0, send_limit: -1, ...extra });

describe('mailSubtitle', () => {
  it.each([
    // The system account is not counted.
    [{ accounts: [sys, box('info'), box('sales')], forwarders: [], limit: 10, limit_fwd: 'unlimited' },
      '2 mailbox(es) of 10 · 0 forwarder(s) of unlimited'],
    // A domain without mail files lists no system account: no -1.
    [{ accounts: [], forwarders: [{ name: 'a', destinations: ['x'] }], limit: 'unlimited', limit_fwd: 2 },
      '0 mailbox(es) of unlimited · 1 forwarder(s) of 2'],
    // A listing whose forwarders could not be read.
    [{ accounts: [sys], forwarders: null, limit: 0, limit_fwd: 0 }, '0 mailbox(es) of 0 · 0 forwarder(s) of 0'],
  ])('%j', (listing, want) => {
    expect(mailSubtitle(listing)).toBe(want);
  });
});

describe('mailbox rows', () => {
  it.each([
    // [account, usage, quota]
    [sys, '—', 'account disk'],
    [box('a', { usage_bytes: 2048, quota_bytes: 0 }), '2 KB', 'unlimited'],
    [box('a', { usage_bytes: 0, quota_bytes: 50 * 1048576 }), '0 B', '50.0 MB'],
  ])('%j shows usage %j and quota %j', (a, usage, quota) => {
    expect(usageText(a)).toBe(usage);
    expect(quotaText(a)).toBe(quota);
  });

  it.each([
    [-1, 'account default'],
    [-5, 'account default'],
    [0, '0'],
    [1500, '1,500'],
  ])('send limit %j shows as %j', (v, want) => {
    expect(sendLimitText(v)).toBe(want);
  });

  it.each([
    [100, 'Daily send limit (-1 = account default, max 100)'],
    [0, 'Daily send limit (-1 = account default)'],
    [undefined, 'Daily send limit (-1 = account default)'],
  ])('with max_send %j the label is %j', (max, want) => {
    expect(sendLimitLabel(max)).toBe(want);
  });
});

describe('createBody', () => {
  it.each([
    [{ name: ' Info ', password: 'pw', quota: '50', sendLimit: '-1' },
      { name: 'info', password: 'pw', quota_mb: 50, send_limit: -1 }],
    // Empty fields: unlimited quota, the account's default limit.
    [{ name: 'a', password: ' p w ', quota: '', sendLimit: ' ' },
      { name: 'a', password: ' p w ', quota_mb: 0, send_limit: -1 }],
    [{ name: 'a', password: 'pw', quota: '0', sendLimit: '250' },
      { name: 'a', password: 'pw', quota_mb: 0, send_limit: 250 }],
  ])('%j sends %j', (form, want) => {
    expect(createBody(form)).toEqual(want);
  });

  it('starts with a quota of 50 MB and the account default', () => {
    expect(createBody({ ...NEW_MAILBOX, name: 'x' })).toMatchObject({ quota_mb: 50, send_limit: -1 });
  });
});

describe('mailbox limits', () => {
  it.each([
    // The quota is prefilled in whole MB, rounded.
    [box('a', { quota_bytes: 52428800, send_limit: 100 }), { quota: '50', sendLimit: '100' }],
    [box('a', { quota_bytes: 1572864 }), { quota: '2', sendLimit: '-1' }],
    [box('a', { quota_bytes: 1048575 }), { quota: '1', sendLimit: '-1' }],
    [box('a', { quota_bytes: 0 }), { quota: '0', sendLimit: '-1' }],
  ])('%j prefills %j', (a, want) => {
    expect(limitsForm(a)).toEqual(want);
  });

  it.each([
    [{ quota: '75', sendLimit: '20' }, { name: 'info', quota_mb: 75, send_limit: 20 }],
    [{ quota: '', sendLimit: '' }, { name: 'info', quota_mb: 0, send_limit: -1 }],
  ])('%j sends %j', (f, want) => {
    expect(limitsBody('info', f)).toEqual(want);
  });
});

describe('forwarderBody', () => {
  it.each([
    // Commas and blanks both separate; empty parts are dropped.
    [' Sales ', 'a@x.test,  b@y.test info', { name: 'sales', destinations: ['a@x.test', 'b@y.test', 'info'] }],
    ['a', ' ,, info ,\thelp\n', { name: 'a', destinations: ['info', 'help'] }],
    ['a', '   ', { name: 'a', destinations: [] }],
  ])('%j delivering to %j sends %j', (name, text, want) => {
    expect(forwarderBody(name, text)).toEqual(want);
  });
});

describe('catch-all', () => {
  it.each([
    [':fail:', ':fail:', ''],
    [':blackhole:', ':blackhole:', ''],
    ['admin@other.test', 'forward', 'admin@other.test'],
    ['info', 'forward', 'info'],
    // No value in the listing: the mail system rejects.
    ['', ':fail:', ''],
  ] as const)('%j shows %j with address %j', (value, choice, address) => {
    expect(catchAllChoice(value)).toEqual({ choice, address });
  });

  it.each([
    [':fail:', 'ignored@x.test', ':fail:'],
    [':blackhole:', '', ':blackhole:'],
    ['forward', 'info', 'info'],
    // Forwarding without an address sends it empty; the server judges.
    ['forward', '', ''],
  ] as const)('%j with %j sends %j', (choice, address, want) => {
    expect(catchAllValue(choice, address)).toBe(want);
  });
});

describe('endpointText', () => {
  it.each([
    [{ host: 'mail.bob.test', port: 993, encryption: 'SSL/TLS' }, 'mail.bob.test · port 993 · SSL/TLS'],
    [{ host: 'h', port: 587, encryption: 'STARTTLS', auth: true }, 'h · port 587 · STARTTLS · authentication required'],
    [{ host: 'h', port: 25, auth: true }, 'h · port 25 · authentication required'],
    [{ host: 'h', port: 143 }, 'h · port 143'],
    [undefined, '—'],
  ])('%j', (e, want) => {
    expect(endpointText(e)).toBe(want);
  });
});
