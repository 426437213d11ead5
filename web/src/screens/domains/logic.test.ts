import { describe, expect, it } from 'vitest';
import {
  addRecordBody,
  domainSubtitle,
  filterZones,
  initialDomain,
  limitField,
  limitHint,
  settingsBody,
  settingsForm,
  zoneSubtitle,
} from './logic';

describe('initialDomain', () => {
  it.each([
    [['a.test', 'b.test'], 'b.test', 'b.test'],
    [['a.test', 'b.test'], undefined, 'a.test'],
    [['a.test', 'b.test'], '', 'a.test'],
    // An active domain the account no longer has is not used.
    [['a.test'], 'gone.test', 'a.test'],
    [[], 'a.test', null],
  ] as const)('%j with active %j starts at %j', (domains, active, want) => {
    expect(initialDomain(domains, active)).toBe(want);
  });
});

describe('domainSubtitle', () => {
  it.each([
    [{ domain: 'a.test', defaultdomain: true, ips: ['192.0.2.1'], active: true }, 'default domain · 192.0.2.1 · active'],
    [{ domain: 'a.test', ips: ['192.0.2.1', '2001:db8::1'], active: false }, '192.0.2.1, 2001:db8::1 · inactive'],
    // Suspension wins over the active flag.
    [{ domain: 'a.test', ips: [], active: true, suspended: true }, 'suspended'],
  ])('%j', (d, want) => {
    expect(domainSubtitle(d)).toBe(want);
  });
});

describe('domain settings', () => {
  it.each([
    ['unlimited', ''],
    ['UNLIMITED', ''],
    [5000, '5000'],
    [2.5, '2.5'],
    [0, '0'],
    [undefined, ''],
  ])('a stored limit %j shows as %j', (v, want) => {
    expect(limitField(v)).toBe(want);
  });

  it('sends an empty limit as "unlimited" and any other as a number', () => {
    const form = settingsForm({ domain: 'a.test', php: true, bandwidth: 'unlimited', quota: 300 });
    expect(settingsBody({ ...form, bandwidth: ' ', quota: '2.5' })).toEqual({
      php: true,
      cgi: false,
      ssl: false,
      force_ssl: false,
      open_basedir: false,
      safemode: false,
      bandwidth: 'unlimited',
      quota: 2.5,
    });
  });

  it.each([
    [undefined, 'blank = no extra limit'],
    ['unlimited', 'blank = no extra limit'],
    [5000, 'blank = account limit (5,000 MB); a number must not exceed it'],
  ])('the hint under an account limit of %j', (limit, want) => {
    expect(limitHint(limit)).toBe(want);
  });
});

describe('addRecordBody', () => {
  it.each([
    // [name, value, ttl] -> [name, value, ttl]
    ['', '192.0.2.7', '', '@', '192.0.2.7', 0],
    ['  ', ' 192.0.2.7 ', ' ', '@', '192.0.2.7', 0],
    [' www ', '192.0.2.7', '300', 'www', '192.0.2.7', 300],
    ['@', 'x', 'abc', '@', 'x', 0],
  ])('name %j value %j ttl %j', (name, value, ttl, wantName, wantValue, wantTTL) => {
    expect(addRecordBody({ type: 'A', name, value, ttl })).toEqual({
      type: 'A',
      name: wantName,
      value: wantValue,
      ttl: wantTTL,
    });
  });
});

describe('filterZones', () => {
  const zones = [
    { domain: 'bob.test', owner: 'bob' },
    { domain: 'Shop.test', owner: '' },
    { domain: 'alice.test', owner: 'alice' },
  ];
  it.each([
    ['', ['bob.test', 'Shop.test', 'alice.test']],
    ['bob', ['bob.test']],
    // By owner too, and with letter case as typed.
    ['alic', ['alice.test']],
    ['shop', []],
    ['Shop', ['Shop.test']],
  ])('%j keeps %j', (text, want) => {
    expect(filterZones(zones, text).map((z) => z.domain)).toEqual(want);
  });
});

describe('zoneSubtitle', () => {
  it.each([
    [2024030501, 14400, false, 'Serial 2024030501 · default TTL 14400s'],
    [undefined, 3600, true, 'Serial — · default TTL 3600s · DNSSEC signed'],
  ])('%j %j %j', (serial, ttl, dnssec, want) => {
    expect(zoneSubtitle(serial, ttl, dnssec)).toBe(want);
  });
});
