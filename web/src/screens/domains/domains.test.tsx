import { RequestError } from '../../api/client';
import { DnsManageScreen, DNS_DISABLED } from './DnsManage';
import { DnsZoneScreen } from './DnsZone';
import { DomainDetailScreen } from './DomainDetail';
import {
  button,
  buttons,
  click,
  field,
  getCalls,
  gets,
  mount,
  postCalls,
  posts,
  refresh,
  root,
  settle,
  type,
  useScreenRoot,
} from '../../test-utils';

let state: any;

beforeEach(() => {
  state = {
    session: { writes_enabled: true },
    domains: ['bob.test'],
    features: { dnscontrol: true, php: true, cgi: false, ssl: true },
    account: { limits: { bandwidth: 5000, quota: 'unlimited' } },
  };
});
useScreenRoot({ session: () => state, link: true });

const dryRun = { dry_run: true, title: 'DNS', changes: [{ kind: 'task', target: 'action=dns' }] };

const zone = (serial: number) => ({
  domain: 'bob.test',
  soa: { serial },
  default_ttl: 14400,
  dnssec: false,
  records: [
    { line: 8, name: 'bob.test.', type: 'NS', value: 'ns1.example.', ttl: 14400, editable: true, protected: true },
    { line: 11, name: 'www', type: 'A', value: '192.0.2.2', ttl: 0, editable: true, protected: false },
    { line: 12, name: 'bob.test.', type: 'RRSIG', value: 'A 13 2 …', ttl: 300, editable: false, protected: false },
  ],
  note: "Changes are applied by DirectAdmin's task queue within about a minute.",
});

describe('DNS management', () => {
  it('shows the records: required, signed and deletable rows, the default TTL', async () => {
    gets['/api/user/dns/bob.test'] = zone(2024030501);
    await mount(<DnsManageScreen />);
    expect(root.querySelector('.page-subtitle')?.textContent).toBe('Serial 2024030501 · default TTL 14400s');
    // One domain: no selector.
    expect(root.querySelector('select#dom-choice')).toBeNull();
    const rows = [...root.querySelectorAll('tbody tr')].map((tr) =>
      [...tr.querySelectorAll('td')].map((td) => td.textContent),
    );
    expect(rows).toEqual([
      ['bob.test.', 'NS', 'ns1.example.', '14400', 'required'],
      ['www', 'A', '192.0.2.2', '14400', 'Delete'],
      ['bob.test.', 'RRSIG', 'A 13 2 …', '300', 'signed'],
    ]);
    expect(root.querySelector('[title="Managed by DNSSEC signing"]')?.textContent).toBe('signed');
    expect(root.querySelector('[title="Required for the zone"]')?.textContent).toBe('required');
    expect(root.textContent).toContain(zone(1).note);
    expect(root.textContent).not.toContain(DNS_DISABLED);
  });

  it('names each delete button with its record, with the value where name and type repeat', async () => {
    const z = zone(1);
    z.records.push(
      { line: 13, name: 'mail', type: 'MX', value: '10 mx1.bob.test.', ttl: 0, editable: true, protected: false },
      { line: 14, name: 'mail', type: 'MX', value: '20 mx2.bob.test.', ttl: 0, editable: true, protected: false },
    );
    gets['/api/user/dns/bob.test'] = z;
    await mount(<DnsManageScreen />);
    expect(buttons('Delete').map((b) => b.getAttribute('aria-label'))).toEqual([
      'Delete A record www',
      'Delete MX record mail 10 mx1.bob.test.',
      'Delete MX record mail 20 mx2.bob.test.',
    ]);
  });

  it('adds a record with an empty name as "@" and an empty TTL as 0', async () => {
    gets['/api/user/dns/bob.test'] = zone(1);
    posts['/api/user/dns/bob.test/records?dry_run=1'] = () => dryRun;
    await mount(<DnsManageScreen />);
    expect(field('TTL').placeholder).toBe('14400');
    await type('Type', 'TXT', 'change');
    expect(root.textContent).toContain('Text; the quotes are added for you');
    await type('Value', ' v=spf1 -all ');
    await settle(() => root.querySelector<HTMLFormElement>('.dom-record-form')!.requestSubmit());
    expect(postCalls).toEqual([
      ['/api/user/dns/bob.test/records?dry_run=1', { type: 'TXT', name: '@', value: 'v=spf1 -all', ttl: 0 }],
    ]);
    expect(button('Add record')).toBeTruthy();
  });

  it('without DNS control offers no add or delete', async () => {
    state.features.dnscontrol = false;
    gets['/api/user/dns/bob.test'] = zone(1);
    await mount(<DnsManageScreen />);
    expect(root.textContent).toContain(DNS_DISABLED);
    expect(root.querySelectorAll('tbody tr').length).toBe(3);
    expect(buttons('Delete')).toEqual([]);
    expect(root.querySelector('.dom-record-form')).toBeNull();
  });

  it('without DNS control the refused zone shows only the note', async () => {
    state.features.dnscontrol = false;
    gets['/api/user/dns/bob.test'] = new RequestError(403, 'forbidden', 'DNS control is not enabled for this account');
    await mount(<DnsManageScreen />);
    expect(root.textContent).toBe('DNS management' + DNS_DISABLED);
  });

  it('with DNS control a failed load says why', async () => {
    gets['/api/user/dns/bob.test'] = new RequestError(404, 'not_found', 'no zone file for this domain on this server');
    await mount(<DnsManageScreen />);
    expect(root.querySelector('[role="alert"]')?.textContent).toContain('no zone file for this domain on this server');
  });

  it('reloads the zone 1.5 seconds after an applied add', async () => {
    vi.useFakeTimers();
    try {
      gets['/api/user/dns/bob.test'] = zone(1);
      posts['/api/user/dns/bob.test/records?dry_run=1'] = () => dryRun;
      posts['/api/user/dns/bob.test/records'] = () => ({ ok: true, result: { written: [], tasks: ['dns'] } });
      await mount(<DnsManageScreen />);
      await type('Value', '192.0.2.9');
      await settle(() => root.querySelector<HTMLFormElement>('.dom-record-form')!.requestSubmit());
      await click('Add record');
      expect(postCalls.map((c) => c[0])).toEqual([
        '/api/user/dns/bob.test/records?dry_run=1',
        '/api/user/dns/bob.test/records',
      ]);
      expect(getCalls.length).toBe(1);
      await settle(() => vi.advanceTimersByTime(1499));
      expect(getCalls.length).toBe(1);
      await settle(() => vi.advanceTimersByTime(1));
      expect(getCalls).toEqual(['/api/user/dns/bob.test', '/api/user/dns/bob.test']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('loads nothing without a domain', async () => {
    state.domains = [];
    await mount(<DnsManageScreen />);
    expect(getCalls).toEqual([]);
  });

  it('starts at the active domain and drops a pending review when the domain changes', async () => {
    state.domains = ['alice.test', 'bob.test'];
    state.session.active_domain = 'bob.test';
    gets['/api/user/dns/bob.test'] = zone(1);
    gets['/api/user/dns/alice.test'] = { ...zone(7), domain: 'alice.test' };
    posts['/api/user/dns/bob.test/records/delete?dry_run=1'] = () => dryRun;
    await mount(<DnsManageScreen />);
    expect(getCalls).toEqual(['/api/user/dns/bob.test']);
    await click('Delete');
    expect(postCalls[0]).toEqual([
      '/api/user/dns/bob.test/records/delete?dry_run=1',
      { type: 'A', name: 'www', value: '192.0.2.2' },
    ]);
    expect(buttons('Delete record').length).toBe(1);

    await type('Domain', 'alice.test', 'change');
    expect(getCalls.at(-1)).toBe('/api/user/dns/alice.test');
    expect(buttons('Delete record')).toEqual([]);
    expect(root.querySelector('.page-subtitle')?.textContent).toBe('Serial 7 · default TTL 14400s');
  });
});

describe('DNS zone', () => {
  const adminZone = {
    file: '/var/named/bob.test.db',
    soa: { serial: 5 },
    default_ttl: 3600,
    records: [],
    raw: '$TTL 3600\n@ IN SOA ns1. h. (5 1 1 1 1)\n',
  };

  it('reviews a raw edit only when the text differs, and can discard it', async () => {
    gets['/api/admin/dns/bob.test'] = adminZone;
    posts['/api/admin/dns/bob.test/raw?dry_run=1'] = () => dryRun;
    await mount(<DnsZoneScreen params={{ domain: 'bob.test' }} />);
    expect(root.querySelector('.page-subtitle')?.textContent).toBe('/var/named/bob.test.db · serial 5 · TTL 3600');
    const review = () => buttons('Review').at(-1)!;
    expect(field('Raw zone file').value).toBe(adminZone.raw);
    expect(review().disabled).toBe(true);
    await type('Raw zone file', adminZone.raw + 'www IN A 192.0.2.9\n');
    expect(review().disabled).toBe(false);
    await type('Raw zone file', adminZone.raw);
    expect(review().disabled).toBe(true);

    await type('Raw zone file', 'changed SOA\n');
    await click('Discard edits');
    expect(field('Raw zone file').value).toBe(adminZone.raw);
    await type('Raw zone file', 'changed SOA\n');
    await settle(() => review().click());
    expect(postCalls).toEqual([['/api/admin/dns/bob.test/raw?dry_run=1', { content: 'changed SOA\n' }]]);
  });
});

describe('domain detail', () => {
  const panel = (title: string) =>
    [...root.querySelectorAll('section')].find((s) => s.querySelector('h2')?.textContent === title)!;
  const detail = {
    domain: {
      domain: 'bob.test',
      defaultdomain: true,
      ips: ['192.0.2.20'],
      active: true,
      php: true,
      cgi: false,
      ssl: true,
      force_ssl: false,
      open_basedir: true,
      safemode: false,
      bandwidth: 'unlimited',
      quota: 300,
      bandwidth_used: 5.4,
      quota_used: 310.3,
      log_quota_used: 0.1,
      has_cert: false,
      cert_created: '0001-01-01T00:00:00Z',
      subdomains: [],
      pointers: [],
    },
    ftp: { default_root: '/home/bob/domains/bob.test/public_ftp', max_clients: 10, anonymous: false },
  };

  it('locks switches the account lacks and reviews the settings with limits as sent', async () => {
    gets['/api/user/domains/bob.test'] = detail;
    posts['/api/user/domains/bob.test/settings?dry_run=1'] = () => dryRun;
    await mount(<DomainDetailScreen params={{ domain: 'bob.test' }} />);
    expect(root.querySelector('.page-subtitle')?.textContent).toBe('default domain · 192.0.2.20 · active');
    expect(field('CGI').disabled).toBe(true);
    expect(field('CGI').parentElement?.textContent).toContain('not available on this account');
    expect(field('PHP').disabled).toBe(false);
    expect(field('Bandwidth limit (MB)').value).toBe('');
    expect(field('Disk limit (MB)').value).toBe('300');
    expect(root.textContent).toContain('blank = account limit (5,000 MB); a number must not exceed it');
    expect(root.textContent).toContain('blank = no extra limit');
    expect(root.textContent).toContain('/home/bob/domains/bob.test/public_ftp');
    expect(panel('Pointers').textContent).toBe('PointersNone.');

    await settle(() => field('Force redirect to https').click());
    await type('Disk limit (MB)', '');
    await click('Review');
    expect(postCalls).toEqual([
      [
        '/api/user/domains/bob.test/settings?dry_run=1',
        {
          php: true,
          cgi: false,
          ssl: true,
          force_ssl: true,
          open_basedir: true,
          safemode: false,
          bandwidth: 'unlimited',
          quota: 'unlimited',
        },
      ],
    ]);
    expect(buttons('Save settings').length).toBe(1);

    // Applied: the detail reloads, the session refreshes, the form follows the reply.
    posts['/api/user/domains/bob.test/settings'] = () => ({ ok: true, result: { written: ['x'], tasks: ['t'] } });
    gets['/api/user/domains/bob.test'] = { ...detail, domain: { ...detail.domain, force_ssl: true, quota: 'unlimited', bandwidth: 800 } };
    await click('Save settings');
    expect(getCalls).toEqual(['/api/user/domains/bob.test', '/api/user/domains/bob.test']);
    expect(refresh).toHaveBeenCalledTimes(1);
    await click('OK');
    expect(field('Force redirect to https').checked).toBe(true);
    expect(field('Disk limit (MB)').value).toBe('');
    expect(field('Bandwidth limit (MB)').value).toBe('800');
  });

  it('lists pointers with their kind', async () => {
    const pointers = [
      { name: 'bob.example', alias: true },
      { name: 'old-bob.test', alias: false },
    ];
    gets['/api/user/domains/bob.test'] = { ...detail, domain: { ...detail.domain, pointers } };
    await mount(<DomainDetailScreen params={{ domain: 'bob.test' }} />);
    const items = [...panel('Pointers').querySelectorAll('li')].map((li) => li.textContent);
    expect(items).toEqual(['bob.example alias', 'old-bob.test redirect']);
  });
});
