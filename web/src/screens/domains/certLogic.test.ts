import { describe, expect, it } from 'vitest';
import {
  acmeBody,
  acmeForm,
  certWarnings,
  emptySubject,
  hostChoices,
  sslSubtitle,
  subjectBody,
  validDays,
  type SSLState,
} from './certLogic';

const cert = (over: object = {}) => ({
  subject: 'CN=bob.test',
  issuer: 'CN=bob.test',
  sans: ['bob.test'],
  not_after: '2031-05-01T12:00:00Z',
  days_left: 200,
  expired: false,
  self_signed: false,
  lets_encrypt: false,
  ...over,
});
const state = (over: Partial<SSLState> = {}): SSLState => ({
  domain: 'bob.test',
  has_cert: true,
  has_key: true,
  key_matches: true,
  cert: cert(),
  ...over,
});

describe('sslSubtitle', () => {
  it.each([
    ['no certificate', { has_cert: false, cert: undefined }, 'No certificate installed'],
    ['unreadable file', { cert: undefined, cert_error: 'no CERTIFICATE block found' }, 'certificate file present but unreadable'],
    ["Let's Encrypt", { cert: cert({ lets_encrypt: true, days_left: 61 }) }, "Let's Encrypt certificate · 61 days left"],
    // An issuer that is both (a staging self-issued test) counts as Let's Encrypt.
    ["Let's Encrypt wins", { cert: cert({ lets_encrypt: true, self_signed: true }) }, "Let's Encrypt certificate · 200 days left"],
    ['self-signed', { cert: cert({ self_signed: true, days_left: 364 }) }, 'Self-signed certificate · 364 days left'],
    ['custom', { cert: cert({ days_left: 0 }) }, 'Custom certificate · 0 days left'],
    ['expired', { cert: cert({ expired: true, days_left: -1 }) }, 'Custom certificate · expired'],
  ])('%s', (_name, over, want) => {
    expect(sslSubtitle(state(over as Partial<SSLState>))).toBe(want);
  });
});

describe('certWarnings', () => {
  const expiry = (ws: string[]) => ws.filter((w) => w.startsWith('This certificate'));

  it.each([
    [15, []],
    [14, ['This certificate expires in 14 days.']],
    [1, ['This certificate expires in 1 days.']],
    [0, ['This certificate expires in 0 days.']],
  ])('with %i days left warns %j', (days, want) => {
    expect(expiry(certWarnings(state({ cert: cert({ days_left: days }) })))).toEqual(want);
  });

  it('names the end date of an expired certificate instead of the days', () => {
    const got = expiry(certWarnings(state({ cert: cert({ expired: true, days_left: -3, not_after: '2024-02-03T10:00:00Z' }) })));
    expect(got).toEqual(['This certificate expired on 03 Feb 2024.']);
  });

  it('points to the Let\'s Encrypt tab without a certificate', () => {
    expect(certWarnings(state({ has_cert: false, cert: undefined }))).toEqual([
      "No certificate is installed for bob.test. Use the Let's Encrypt tab for a free, auto-renewing certificate.",
    ]);
  });

  it.each([
    ['a key that does not match', { has_key: true, key_matches: false }, true],
    ['no key at all', { has_key: false, key_matches: false }, false],
    ['a matching key', { has_key: true, key_matches: true }, false],
  ])('%s', (_name, over, warns) => {
    const got = certWarnings(state(over)).some((w) => w.startsWith('The private key on disk does not match'));
    expect(got).toBe(warns);
  });

  it('gives the parse error of an unreadable file', () => {
    expect(certWarnings(state({ cert: undefined, cert_error: 'no CERTIFICATE block found' }))).toEqual([
      'The certificate file could not be parsed: no CERTIFICATE block found',
    ]);
  });
});

describe("Let's Encrypt choices", () => {
  const hostnames = ['bob.test', 'www.bob.test', 'mail.bob.test', 'ftp.bob.test', 'pop.bob.test', 'smtp.bob.test'];

  it('ticks every name but the skipped ones and locks the domain', () => {
    const got = hostChoices(state({ hostnames, acme_skip_dns_names: ['ftp.bob.test', 'pop.bob.test'] }));
    expect(got.map((c) => [c.name, c.included, c.locked])).toEqual([
      ['bob.test', true, true],
      ['www.bob.test', true, false],
      ['mail.bob.test', true, false],
      ['ftp.bob.test', false, false],
      ['pop.bob.test', false, false],
      ['smtp.bob.test', true, false],
    ]);
  });

  it('never excludes the domain, even when the stored settings skip it', () => {
    const s = state({ hostnames, acme_skip_dns_names: ['bob.test', 'smtp.bob.test'] });
    const choices = hostChoices(s);
    expect(choices[0]).toEqual({ name: 'bob.test', included: true, locked: true });
    // Unticking everything, the domain's box included, still keeps it.
    const none = choices.map((c) => ({ ...c, included: false }));
    expect(acmeBody('bob.test', none, acmeForm(s)).skip_dns_names).toEqual(hostnames.slice(1));
  });

  it('sends the unticked names with the chosen settings', () => {
    const s = state({ hostnames, acme_key_type: 'rsa4096', acme_provider: 'zerossl', acme_prefer_wildcard: true });
    const choices = hostChoices(s).map((c) => (c.name === 'mail.bob.test' ? { ...c, included: false } : c));
    expect(acmeBody('bob.test', choices, acmeForm(s))).toEqual({
      key_type: 'rsa4096',
      provider: 'zerossl',
      skip_dns_names: ['mail.bob.test'],
      prefer_wildcard: true,
    });
  });

  it('starts at ec256 and Let\'s Encrypt when the settings name none', () => {
    expect(acmeForm(state({ acme_key_type: '', acme_provider: '' }))).toEqual({
      key_type: 'ec256',
      provider: 'letsencrypt',
      prefer_wildcard: false,
    });
  });
});

describe('subject form', () => {
  it('splits the additional names at commas and upper-cases the country', () => {
    const f = {
      ...emptySubject('rsa2048'),
      common_name: 'shop.bob.test',
      alt_names: ' www.bob.test,, mail.bob.test ,*.bob.test, ',
      email: 'bob@bob.test',
      organization: 'Bob Ltd',
      org_unit: 'Web',
      city: 'Ghent',
      state: 'East Flanders',
      country: 'be',
    };
    expect(subjectBody(f)).toEqual({
      common_name: 'shop.bob.test',
      alt_names: ['www.bob.test', 'mail.bob.test', '*.bob.test'],
      email: 'bob@bob.test',
      organization: 'Bob Ltd',
      org_unit: 'Web',
      city: 'Ghent',
      state: 'East Flanders',
      country: 'BE',
      key_type: 'rsa2048',
    });
  });

  it('sends no names for blank additional names and ec256 without a key type', () => {
    const got = subjectBody({ ...emptySubject(''), alt_names: ' , ' });
    expect(got.alt_names).toEqual([]);
    expect(got.key_type).toBe('ec256');
  });

  it.each([
    ['365', 365],
    [' 30 ', 30],
    ['', 365],
    ['soon', 365],
    ['1.5', 365],
    // The server brings values outside its range back to 365 itself.
    ['0', 0],
  ])('"%s" days is sent as %i', (text, want) => {
    expect(validDays(text)).toBe(want);
  });
});
