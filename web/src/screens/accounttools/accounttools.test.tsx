import { NameServersScreen } from './NameServers';
import { SecurityTxtScreen } from './SecurityTxt';
import { SecurityTxtReportScreen } from './SecurityTxtReport';
import { click, field, gets, mount, postCalls, posts, root, settle, type, useScreenRoot } from '../../test-utils';

useScreenRoot({ session: () => ({ session: { writes_enabled: true } }), link: true });

const rows = () =>
  [...root.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
const submit = (label: string) => settle(() => field(label).form!.requestSubmit());

describe('security.txt screen', () => {
  const listing = {
    default_contact: 'owner@bob.test',
    domains: [
      { domain: 'bob.test', state: 'missing' },
      {
        domain: 'shop.test',
        state: 'expired',
        problem: 'expired on 2020-01-01',
        file: { contact: ['mailto:sec@shop.test'], expires: '2020-01-01T00:00:00Z' },
      },
    ],
  };

  it('lists the states and writes through review-then-apply', async () => {
    gets['/api/user/security-txt'] = listing;
    await mount(<SecurityTxtScreen />);
    expect(rows()).toEqual([
      ['bob.test', 'missing', '', '', 'Create'],
      ['shop.test', 'expiredexpired on 2020-01-01', 'mailto:sec@shop.test', '2020-01-01T00:00:00Z', 'Edit'],
    ]);

    await click('Create');
    expect(field('Contacts, one per line (e-mail, https:// or tel:)').value).toBe('owner@bob.test');
    expect(field('Preferred languages').value).toBe('en');
    await type('Valid for (days, max 366)', '90');
    posts['/api/user/security-txt?dry_run=1'] = () => ({
      dry_run: true,
      title: 'security.txt for bob.test',
      changes: [{ kind: 'file', target: '/home/bob/domains/bob.test/public_html/.well-known/security.txt', diff: 'Contact: mailto:owner@bob.test\n' }],
    });
    posts['/api/user/security-txt'] = () => ({ ok: true, title: 'security.txt written', changes: [] });
    await submit('Preferred languages');
    expect(root.textContent).toContain('Contact: mailto:owner@bob.test');
    await click('Write security.txt');
    expect(root.textContent).toContain('Done.');
    expect(root.querySelector('form')).toBeNull();
    expect(postCalls.map((c) => c[0])).toEqual(['/api/user/security-txt?dry_run=1', '/api/user/security-txt']);
    expect(postCalls[1][1]).toEqual({ domain: 'bob.test', contact: ['owner@bob.test'], languages: 'en', policy: '', expires_days: 90 });
  });

  it('edits an existing file from its own contacts', async () => {
    gets['/api/user/security-txt'] = listing;
    await mount(<SecurityTxtScreen />);
    await click('Edit');
    expect(field('Contacts, one per line (e-mail, https:// or tel:)').value).toBe('sec@shop.test');
    expect(root.textContent).toContain('security.txt for shop.test');
  });
});

describe('security.txt report', () => {
  it('shows the counts and the rows as text', async () => {
    gets['/api/reseller/security-txt'] = {
      counts: { missing: 1, invalid: 1 },
      domains: [
        { domain: 'a.test', user: 'bob', state: 'invalid', problem: '<b>no Contact field</b>' },
        { domain: 'b.test', user: 'resel', state: 'missing' },
      ],
    };
    await mount(<SecurityTxtReportScreen />);
    expect(root.textContent).toContain('0 valid · 0 expired · 1 invalid · 1 missing');
    expect(rows()).toEqual([
      ['a.test', 'bob', 'invalid', '<b>no Contact field</b>'],
      ['b.test', 'resel', 'missing', ''],
    ]);
    expect(root.querySelector('b')).toBeNull();
  });
});

describe('name servers', () => {
  it('prefills the pair and sends all four fields', async () => {
    gets['/api/reseller/name-servers'] = { ns1: 'ns1.resel.test', ns2: 'ns2.resel.test', server_ns1: 'ns1.srv.test', server_ns2: 'ns2.srv.test' };
    await mount(<NameServersScreen />);
    expect(root.textContent).toContain('The server default is ns1.srv.test, ns2.srv.test.');
    expect(field('NS1').value).toBe('ns1.resel.test');
    await type('IP for NS1', '192.0.2.53');
    posts['/api/reseller/name-servers?dry_run=1'] = () => ({ dry_run: true, title: 'Name servers for resel', changes: [] });
    await submit('NS2');
    expect(postCalls[0][1]).toEqual({ ns1: 'ns1.resel.test', ns2: 'ns2.resel.test', ip1: '192.0.2.53', ip2: '' });
  });

  it('shows the server refusal for an account without reseller.conf', async () => {
    const { RequestError } = await import('../../api/client');
    gets['/api/reseller/name-servers'] = new RequestError(404, 'not_found', 'no reseller.conf');
    await mount(<NameServersScreen />);
    expect(root.textContent).toContain('no reseller.conf');
  });
});
