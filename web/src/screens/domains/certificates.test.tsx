import { render } from 'preact';
import { CertificatesScreen, CSR_EXISTS, SSL_DISABLED } from './Certificates';
import {
  buttons,
  click,
  field,
  getCalls,
  gets,
  postCalls,
  posts,
  refresh,
  root,
  settle,
  type,
  useScreenRoot,
} from '../../test-utils';

let state: any;

const BASE = '/api/user/ssl/bob.test';
const HOSTS = ['bob.test', 'www.bob.test', 'mail.bob.test', 'ftp.bob.test', 'pop.bob.test', 'smtp.bob.test'];

const bare = () => ({
  domain: 'bob.test',
  ssl_enabled: true,
  force_ssl: false,
  has_cert: false,
  has_key: false,
  has_chain: false,
  has_csr: false,
  key_matches: false,
  created: '0001-01-01T00:00:00Z',
  acme_enabled: false,
  acme_provider: 'letsencrypt',
  acme_key_type: 'ec256',
  acme_skip_dns_names: [],
  acme_prefer_wildcard: false,
  hostnames: HOSTS,
  acme_log: '',
});
const installed = () => ({
  ...bare(),
  has_cert: true,
  has_key: true,
  key_matches: true,
  created: '2026-05-01T10:00:00Z',
  cert: {
    subject: 'CN=bob.test',
    issuer: 'CN=bob.test',
    sans: ['bob.test', 'www.bob.test'],
    not_before: '2026-05-01T09:00:00Z',
    not_after: '2027-05-01T10:00:00Z',
    days_left: 364,
    expired: false,
    self_signed: true,
    lets_encrypt: false,
    key_type: 'ECDSA P-256',
    serial: '12345',
    sha256_fingerprint: 'AB:CD',
    signature_algorithm: 'ECDSA-SHA256',
  },
});
const FILES = {
  cert: '-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n',
  key: '-----BEGIN EC PRIVATE KEY-----\nsecret\n-----END EC PRIVATE KEY-----\n',
  chain: '',
  csr: '',
  key_warning: 'The private key is secret. Anyone holding it can impersonate this site.',
};
const dryRun = { dry_run: true, title: 'SSL', changes: [{ kind: 'file', target: '/x/bob.test.key', new: true }] };
const ok = { ok: true, title: 'SSL', changes: [], result: { written: ['/x'] } };

beforeEach(() => {
  state = { session: { writes_enabled: true }, domains: ['bob.test'], features: { ssl: true } };
});
useScreenRoot({ session: () => state, link: true });

const mount = () => settle(() => render(<CertificatesScreen />, root));
const submit = () => settle(() => root.querySelector<HTMLFormElement>('[role=tabpanel] form')!.requestSubmit());
const subtitle = () => root.querySelector('.page-subtitle')?.textContent;
const selectedTab = () => root.querySelector('[role=tab][aria-selected=true]')?.textContent;

describe('SSL certificates', () => {
  it('shows the certificate and its files, the private key only on request', async () => {
    gets[BASE] = installed();
    gets[BASE + '/files'] = FILES;
    await mount();
    expect(subtitle()).toBe('Self-signed certificate · 364 days left');
    expect(root.textContent).toContain('CN=bob.test (self-signed)');
    expect(root.textContent).toContain('bob.test, www.bob.test');
    expect(root.textContent).not.toContain('This certificate expires');

    await click('Show certificate files');
    expect(field('Certificate').value).toBe(FILES.cert);
    expect(root.textContent).toContain(FILES.key_warning);
    expect(root.textContent).not.toContain('secret\n');
    expect([...root.querySelectorAll('textarea')].some((t) => t.value.includes('PRIVATE KEY'))).toBe(false);
    await click('Show private key');
    expect(field('Private key').value).toBe(FILES.key);
    await click('Hide private key');
    expect([...root.querySelectorAll('textarea')].some((t) => t.value.includes('PRIVATE KEY'))).toBe(false);
    // No chain and no request: nothing shown for them.
    expect(root.querySelector('#ssl-file-chain')).toBeNull();
    expect(root.querySelector('#ssl-file-csr')).toBeNull();
  });

  it('offers no files and no forced redirect without a certificate or request', async () => {
    gets[BASE] = bare();
    await mount();
    expect(subtitle()).toBe('No certificate installed');
    expect(buttons('Show certificate files')[0].disabled).toBe(true);
    expect(buttons('Force redirect to HTTPS')[0].disabled).toBe(true);
    // A pending request is enough for the files.
    gets[BASE] = { ...bare(), has_csr: true, has_key: true };
    render(null, root);
    await mount();
    expect(buttons('Show certificate files')[0].disabled).toBe(false);
  });

  it('shows a failed files request', async () => {
    gets[BASE] = installed();
    gets[BASE + '/files'] = new Error('domain not found');
    await mount();
    await click('Show certificate files');
    expect(root.querySelector('[role=alert]')?.textContent).toBe('domain not found');
  });

  it('without the ssl feature shows the certificate only', async () => {
    state.features.ssl = false;
    gets[BASE] = installed();
    await mount();
    expect(root.textContent).toContain(SSL_DISABLED);
    expect(root.textContent).toContain('Issued to');
    for (const tab of ["Let's Encrypt", 'Paste certificate', 'Create request (CSR)', 'Self-signed']) {
      await click(tab);
      expect(root.querySelector('[role=tabpanel]')?.textContent).toBe('');
    }
  });

  it('creates a self-signed certificate, then reloads and returns to the first tab', async () => {
    gets[BASE] = bare();
    posts[BASE + '/self-signed?dry_run=1'] = () => dryRun;
    posts[BASE + '/self-signed'] = () => ok;
    await mount();
    await click('Self-signed');
    expect(field('Common name').placeholder).toBe('bob.test');
    expect(field('Additional names').placeholder).toBe('www.bob.test, mail.bob.test');
    expect(field('Key type').value).toBe('ec256');
    expect(field('Valid for (days)').value).toBe('365');
    await type('Additional names', 'shop.bob.test, ,blog.bob.test');
    await type('Country (2 letters)', 'be');
    await submit();
    await click('Create and install');
    const body = {
      common_name: '',
      alt_names: ['shop.bob.test', 'blog.bob.test'],
      email: '',
      organization: '',
      org_unit: '',
      city: '',
      state: '',
      country: 'BE',
      key_type: 'ec256',
      days: 365,
    };
    expect(postCalls).toEqual([
      [BASE + '/self-signed?dry_run=1', body],
      [BASE + '/self-signed', body],
    ]);
    expect(getCalls.filter((p) => p === BASE).length).toBe(2);
    expect(refresh).toHaveBeenCalled();
    expect(selectedTab()).toBe('Current certificate');
  });

  it('shows the new request after it is applied and stays on its tab', async () => {
    gets[BASE] = { ...bare(), has_csr: true };
    gets[BASE + '/files'] = { ...FILES, csr: '-----BEGIN CERTIFICATE REQUEST-----\nMIIC\n' };
    posts[BASE + '/csr?dry_run=1'] = () => dryRun;
    posts[BASE + '/csr'] = () => ok;
    await mount();
    await click('Create request (CSR)');
    expect(root.textContent).toContain(CSR_EXISTS);
    expect(field('Key type').value).toBe('rsa2048');
    await submit();
    await click('Create request');
    expect(selectedTab()).toBe('Create request (CSR)');
    expect(root.textContent).toContain('Your certificate request — paste this at the certificate authority');
    expect(field('Certificate request').value).toContain('BEGIN CERTIFICATE REQUEST');
    expect(root.textContent).not.toContain(CSR_EXISTS);
    expect(root.textContent).not.toContain('PRIVATE KEY');
  });

  it("requests Let's Encrypt for the ticked names, the domain always among them", async () => {
    gets[BASE] = { ...bare(), acme_skip_dns_names: ['ftp.bob.test'] };
    posts[BASE + '/letsencrypt?dry_run=1'] = () => dryRun;
    await mount();
    await click("Let's Encrypt");
    const domainBox = field('bob.test');
    expect(domainBox.checked).toBe(true);
    expect(domainBox.disabled).toBe(true);
    expect(field('ftp.bob.test').checked).toBe(false);
    await settle(() => field('mail.bob.test').click());
    await submit();
    expect(postCalls).toEqual([
      [
        BASE + '/letsencrypt?dry_run=1',
        { key_type: 'ec256', provider: 'letsencrypt', skip_dns_names: ['mail.bob.test', 'ftp.bob.test'], prefer_wildcard: false },
      ],
    ]);
    expect(root.textContent).toContain('Review: SSL');
  });

  it('switches the redirect to the opposite of the stored setting', async () => {
    gets[BASE] = { ...installed(), force_ssl: true };
    posts[BASE + '/force-https?dry_run=1'] = () => dryRun;
    await mount();
    expect(root.textContent).toContain('Visitors on http:// are redirected to https://.');
    await click('Stop forcing HTTPS');
    expect(postCalls).toEqual([[BASE + '/force-https?dry_run=1', { force: false }]]);
    expect(buttons('Stop forcing HTTPS').some((b) => b.classList.contains('primary'))).toBe(true);
  });

  it('drops the reviews and shown files of a domain when another is chosen', async () => {
    state.domains = ['bob.test', 'bob-shop.test'];
    gets[BASE] = installed();
    gets[BASE + '/files'] = FILES;
    gets['/api/user/ssl/bob-shop.test'] = { ...bare(), domain: 'bob-shop.test', hostnames: ['bob-shop.test'] };
    posts[BASE + '/force-https?dry_run=1'] = () => dryRun;
    await mount();
    await click('Show certificate files');
    await click('Force redirect to HTTPS');
    expect(root.textContent).toContain('Review: SSL');
    await type('Domain', 'bob-shop.test', 'change');
    expect(subtitle()).toBe('No certificate installed');
    expect(root.textContent).not.toContain('Review: SSL');
    expect(root.querySelector('#ssl-file-cert')).toBeNull();
    expect(getCalls).toContain('/api/user/ssl/bob-shop.test');
  });
});
