import { EmailAccountsScreen } from './EmailAccounts';
import { CATCHALL_DISABLED } from './Forwarders';
import { MailSetupScreen } from './MailSetup';
import {
  buttons,
  click,
  field,
  getCalls,
  gets,
  mount,
  postCalls,
  posts,
  root,
  rows,
  settle,
  submit,
  type,
  useScreenRoot,
} from '../../test-utils';

let state: any;

beforeEach(() => {
  state = { session: { writes_enabled: true }, domains: ['bob.test'], features: {} };
});
useScreenRoot({ session: () => state, link: true });

const BASE = '/api/user/email/bob.test';
const dryRun = { dry_run: true, title: 'Mail', changes: [{ kind: 'write', target: '/etc/virtual/bob.test/passwd' }] };
const applied = { ok: true, result: { written: ['/etc/virtual/bob.test/passwd'], tasks: [] } };
const listing = (extra = {}) => ({
  domain: 'bob.test',
  accounts: [
    { name: 'bob', address: 'bob@bob.test', system: true, usage_bytes: 0, quota_bytes: 0, send_limit: -1 },
    { name: 'info', address: 'info@bob.test', system: false, usage_bytes: 2048, quota_bytes: 52428800, send_limit: 100 },
    { name: 'sales', address: 'sales@bob.test', system: false, usage_bytes: 0, quota_bytes: 0, send_limit: -1 },
  ],
  forwarders: [{ name: 'help', destinations: ['info', 'a@x.test'] }],
  catch_all: ':fail:',
  catchall_ok: false,
  limit: 10,
  limit_fwd: 'unlimited',
  max_send: 0,
  policy: { Difficult: false, MinLength: 6 },
  ...extra,
});

describe('Email accounts: mailboxes', () => {
  it('lists the mailboxes, the system account without actions', async () => {
    gets[BASE] = listing();
    await mount(<EmailAccountsScreen />);
    expect(root.querySelector('h1')?.textContent).toBe('Email accounts');
    expect(root.querySelector('.page-subtitle')?.textContent).toBe('2 mailbox(es) of 10 · 1 forwarder(s) of unlimited');
    expect(root.querySelector('[role="tab"][aria-selected="true"]')?.textContent).toBe('Mailboxes');
    expect(rows()).toEqual([
      ['bob@bob.testsystem account', '—', 'account disk', 'account default', ''],
      ['info@bob.test', '2 KB', '50.0 MB', '100', 'EditDelete'],
      ['sales@bob.test', '0 B', 'unlimited', 'account default', 'EditDelete'],
    ]);
    expect(field('Quota (MB, 0 = unlimited)').value).toBe('50');
    expect(field('Daily send limit (-1 = account default)').value).toBe('-1');
  });

  it('creates a mailbox from empty limit fields, then resets the form and reloads', async () => {
    gets[BASE] = listing({ max_send: 200 });
    posts[BASE + '/accounts?dry_run=1'] = () => dryRun;
    posts[BASE + '/accounts'] = () => applied;
    await mount(<EmailAccountsScreen />);
    await type('Name', ' New.Box ');
    await type('Password', 'Secret123');
    await type('Quota (MB, 0 = unlimited)', '');
    await type('Daily send limit (-1 = account default, max 200)', '');
    await submit('Name');
    const body = { name: 'new.box', password: 'Secret123', quota_mb: 0, send_limit: -1 };
    expect(postCalls).toEqual([[BASE + '/accounts?dry_run=1', body]]);
    expect(root.textContent).toContain('Review: Mail');
    await click('Create mailbox');
    expect(postCalls[1]).toEqual([BASE + '/accounts', body]);
    expect(getCalls).toEqual([BASE, BASE]);
    expect(root.textContent).toContain('Done. 1 file(s) written');
    await click('OK');
    expect(field('Name').value).toBe('');
    expect(field('Password').value).toBe('');
    expect(field('Quota (MB, 0 = unlimited)').value).toBe('50');
  });

  it('deletes a mailbox through its review', async () => {
    gets[BASE] = listing();
    posts[BASE + '/accounts/sales/delete?dry_run=1'] = () => dryRun;
    posts[BASE + '/accounts/sales/delete'] = () => applied;
    await mount(<EmailAccountsScreen />);
    await click('Delete', 1);
    await click('Delete mailbox and all its mail');
    expect(postCalls).toEqual([
      [BASE + '/accounts/sales/delete?dry_run=1', {}],
      [BASE + '/accounts/sales/delete', {}],
    ]);
    expect(getCalls.length).toBe(2);
  });

  it.each([
    ['limits', 'Save limits', '/quota', { name: 'info', quota_mb: 75, send_limit: 100 }],
    ['password', 'Change password', '/password', { password: 'N3wSecret' }],
  ] as const)('edits the %s of a mailbox; the panel closes after the apply', async (what, apply, tail, body) => {
    gets[BASE] = listing();
    const path = BASE + '/accounts/info' + tail;
    posts[path + '?dry_run=1'] = () => dryRun;
    posts[path] = () => applied;
    await mount(<EmailAccountsScreen />);
    await click('Edit');
    expect(root.querySelector('#mail-edit-h')?.textContent).toBe('info@bob.test');
    // The create form gives way to the panel.
    expect(root.querySelector('#mail-create-h')).toBeNull();
    // The limits start at the stored ones, the quota in whole MB.
    expect(field('Quota (MB, 0 = unlimited)').value).toBe('50');
    expect(field('Daily send limit (-1 = account default)').value).toBe('100');
    if (what === 'limits') {
      await type('Quota (MB, 0 = unlimited)', '75');
      await submit('Quota (MB, 0 = unlimited)');
    } else {
      await type('New password', 'N3wSecret');
      await submit('New password');
    }
    await click(apply);
    expect(postCalls).toEqual([
      [path + '?dry_run=1', body],
      [path, body],
    ]);
    expect(root.querySelector('#mail-edit-h')).toBeNull();
    expect(root.textContent).toContain('Done. 1 file(s) written');
    expect(root.querySelector('#mail-create-h')).not.toBeNull();
  });

  it('says so when the account has no domains', async () => {
    state.domains = [];
    await mount(<EmailAccountsScreen />);
    expect(root.textContent).toContain('This account has no domains.');
    expect(getCalls).toEqual([]);
  });

  it('drops a pending review when the domain changes', async () => {
    state.domains = ['alice.test', 'bob.test'];
    gets['/api/user/email/alice.test'] = listing({ domain: 'alice.test', accounts: [] });
    gets[BASE] = listing();
    posts[BASE + '/accounts/info/delete?dry_run=1'] = () => dryRun;
    state.session.active_domain = 'bob.test';
    await mount(<EmailAccountsScreen />);
    await click('Delete');
    expect(buttons('Delete mailbox and all its mail').length).toBe(1);
    await settle(() => {
      const s = root.querySelector<HTMLSelectElement>('select#dom-choice')!;
      s.value = 'alice.test';
      s.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(getCalls).toEqual([BASE, '/api/user/email/alice.test']);
    expect(buttons('Delete mailbox and all its mail')).toEqual([]);
    expect(root.textContent).toContain('No mailboxes on alice.test.');
  });
});

describe('Email accounts: forwarders and catch-all', () => {
  async function openTab(extra = {}) {
    gets[BASE] = listing(extra);
    await mount(<EmailAccountsScreen />);
    await click('Forwarders & catch-all');
  }

  it('saves a forwarder with three destinations', async () => {
    await openTab();
    posts[BASE + '/forwarders?dry_run=1'] = () => dryRun;
    expect(rows()).toEqual([['help@bob.test', 'info, a@x.test', 'EditDelete']]);
    await type('Name', ' Sales ');
    await type('Deliver to', 'a@x.test,  b@y.test info');
    await submit('Deliver to');
    expect(postCalls).toEqual([
      [BASE + '/forwarders?dry_run=1', { name: 'sales', destinations: ['a@x.test', 'b@y.test', 'info'] }],
    ]);
    expect(buttons('Save forwarder').length).toBe(1);
  });

  it('fills the form from a row and deletes a forwarder', async () => {
    await openTab();
    posts[BASE + '/forwarders/help/delete?dry_run=1'] = () => dryRun;
    await click('Edit');
    expect(field('Name').value).toBe('help');
    expect(field('Deliver to').value).toBe('info, a@x.test');
    await click('Delete');
    expect(postCalls).toEqual([[BASE + '/forwarders/help/delete?dry_run=1', {}]]);
    expect(buttons('Delete forwarder').length).toBe(1);
  });

  it('without the feature only rejection can be chosen and nothing sent', async () => {
    await openTab({ catchall_ok: false, catch_all: ':fail:' });
    expect(root.textContent).toContain(CATCHALL_DISABLED);
    expect(root.textContent).toContain("What happens to mail sent to an address that doesn't exist at bob.test.");
    const radios = [...root.querySelectorAll<HTMLInputElement>('input[name="mail-catchall"]')];
    expect(radios.map((r) => [r.value, r.checked, r.disabled])).toEqual([
      [':fail:', true, false],
      [':blackhole:', false, true],
      ['forward', false, true],
    ]);
    const form = root.querySelector<HTMLFormElement>('form[aria-label="Catch-all"]')!;
    expect(form.querySelector<HTMLButtonElement>('button[type="submit"]')!.disabled).toBe(true);
    await settle(() => form.requestSubmit());
    expect(postCalls).toEqual([]);
  });

  it.each([
    // [stored, chosen, address typed, value sent]
    [':fail:', 'forward', '', ''],
    [':fail:', 'forward', 'admin@other.test', 'admin@other.test'],
    ['info', ':blackhole:', null, ':blackhole:'],
    [':blackhole:', null, null, ':blackhole:'],
    ['info', null, null, 'info'],
  ] as const)('with the feature, stored %j, choosing %j with %j sends %j', async (stored, chosen, addr, want) => {
    await openTab({ catchall_ok: true, catch_all: stored });
    posts[BASE + '/catch-all?dry_run=1'] = () => dryRun;
    if (chosen !== null) {
      await settle(() => root.querySelector<HTMLInputElement>(`input[value="${chosen}"]`)!.click());
    }
    if (addr !== null) await type('Forward address', addr);
    await settle(() => root.querySelector<HTMLFormElement>('form[aria-label="Catch-all"]')!.requestSubmit());
    expect(postCalls).toEqual([[BASE + '/catch-all?dry_run=1', { value: want }]]);
    expect(buttons('Save catch-all').length).toBe(1);
  });
});

describe('Mail client setup', () => {
  it('shows every endpoint of the chosen domain', async () => {
    const ep = (host: string, port: number, more = {}) => ({ host, port, ...more });
    gets['/api/email-config?domain=bob.test'] = {
      domain: 'bob.test',
      username: '<mailbox>@bob.test',
      secure: {
        imap: ep('mail.bob.test', 993, { encryption: 'SSL/TLS' }),
        pop3: ep('mail.bob.test', 995, { encryption: 'SSL/TLS' }),
        smtp: ep('mail.bob.test', 465, { encryption: 'SSL/TLS', auth: true }),
        smtp_starttls: ep('mail.bob.test', 587, { encryption: 'STARTTLS', auth: true }),
      },
      insecure: { imap: ep('mail.bob.test', 143), pop3: ep('mail.bob.test', 110), smtp: ep('mail.bob.test', 25, { auth: true }) },
      webmail: 'https://server.example.test/roundcube/',
      autoconfig_url: 'https://bob.test/.well-known/autoconfig/mail/config-v1.1.xml',
      note: 'Use the full address as the username. SMTP requires authentication with the same password.',
    };
    await mount(<MailSetupScreen />);
    const facts = [...root.querySelectorAll('dl div')].map((d) => [
      d.querySelector('dt')?.textContent,
      d.querySelector('dd')?.textContent,
    ]);
    expect(facts).toEqual([
      ['Username', '<mailbox>@bob.test'],
      ['Password', 'the mailbox password'],
      ['Incoming IMAP', 'mail.bob.test · port 993 · SSL/TLS'],
      ['Incoming POP3', 'mail.bob.test · port 995 · SSL/TLS'],
      ['Outgoing SMTP', 'mail.bob.test · port 465 · SSL/TLS · authentication required'],
      ['Outgoing SMTP (STARTTLS)', 'mail.bob.test · port 587 · STARTTLS · authentication required'],
      ['Webmail', 'https://server.example.test/roundcube/'],
      ['Autoconfig (Thunderbird)', 'https://bob.test/.well-known/autoconfig/mail/config-v1.1.xml'],
      ['IMAP, unencrypted', 'mail.bob.test · port 143'],
      ['POP3, unencrypted', 'mail.bob.test · port 110'],
      ['SMTP, unencrypted', 'mail.bob.test · port 25 · authentication required'],
    ]);
    expect(root.querySelector('a')?.getAttribute('href')).toBe('https://server.example.test/roundcube/');
    expect(root.textContent).toContain('Use the full address as the username.');
  });
});
