import { AutorespondersScreen } from './Autoresponders';
import { EmailUsageScreen } from './EmailUsage';
import { MailQueueScreen } from './MailQueue';
import { SPAM_NOT_ALLOWED, SpamScreen } from './Spam';
import { NO_NAMES, VacationScreen } from './Vacation';
import {
  button,
  buttons,
  choose,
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
const dryRun = { dry_run: true, title: 'Mail', changes: [{ kind: 'file', target: '/etc/virtual/bob.test/x' }] };
const applied = { ok: true, result: { written: ['/etc/virtual/bob.test/x'], tasks: [] } };

describe('Autoresponders', () => {
  const AR = BASE + '/autoresponders';
  const listed = {
    name: 'info',
    cc: 'boss@x.test',
    subject: 'Away',
    message: 'Back soon\n',
    content_type: 'text/html',
    charset: 'UTF-8',
  };
  beforeEach(() => {
    gets[AR] = {
      autoresponders: [listed, { name: 'sales', cc: '', subject: '', message: 'Hi\n', content_type: 'text/plain', charset: 'iso-8859-1', once_time: '12h' }],
      limit: 'unlimited',
      content_types: ['text/plain', 'text/html'],
      charsets: ['iso-8859-1', 'UTF-8'],
    };
  });

  it('lists the replies with their subject, copy address and format', async () => {
    await mount(<AutorespondersScreen />);
    expect(root.querySelector('h1')?.textContent).toBe('Autoresponders');
    expect(root.querySelector('.page-subtitle')?.textContent).toBe(
      '2 of unlimited · replies are sent once per sender within the interval',
    );
    expect(rows()).toEqual([
      ['info@bob.test', 'Away', 'boss@x.test', 'HTML, UTF-8', 'EditDelete'],
      ['sales@bob.test', 'Autoreply', '—', 'text, iso-8859-1', 'EditDelete'],
    ]);
  });

  it('creates one through review and apply, then the form starts afresh', async () => {
    gets[AR] = { autoresponders: [], limit: 5 };
    posts[AR + '?dry_run=1'] = () => dryRun;
    posts[AR] = () => applied;
    await mount(<AutorespondersScreen />);
    expect(root.textContent).toContain('No autoresponders on bob.test.');
    await type('Name', ' Info ');
    await type('Send a copy of each reply to (optional)', ' boss@x.test ');
    await type('Message', 'Back on Monday.');
    await choose('Format', 'text/html');
    await submit('Message');
    const body = {
      name: 'info',
      cc: 'boss@x.test',
      subject: '',
      message: 'Back on Monday.',
      content_type: 'text/html',
      charset: 'iso-8859-1',
      once_time: '',
    };
    expect(postCalls).toEqual([[AR + '?dry_run=1', body]]);
    await click('Create autoresponder');
    expect(postCalls[1]).toEqual([AR, body]);
    expect(getCalls).toEqual([AR, AR]);
    expect(root.textContent).toContain('Done. 1 file(s) written');
    await click('OK');
    expect(field('Name').value).toBe('');
    expect(field('Message').value).toBe('');
  });

  it('edits a listed reply with its name locked and every field sent back', async () => {
    posts[AR + '?dry_run=1'] = () => dryRun;
    await mount(<AutorespondersScreen />);
    await click('Edit');
    expect(field('Name').readOnly).toBe(true);
    expect(field('Name').value).toBe('info');
    expect(field('Subject').value).toBe('Away');
    await type('Subject', 'Gone fishing');
    await submit('Subject');
    expect(postCalls).toEqual([[AR + '?dry_run=1', { ...listed, subject: 'Gone fishing', once_time: '' }]]);
    expect(buttons('Save autoresponder').length).toBe(1);
    await click('Cancel');
    await click('Cancel edit');
    expect(field('Name').readOnly).toBe(false);
    expect(field('Name').value).toBe('');
  });

  it('deletes one through its review', async () => {
    posts[AR + '/sales/delete?dry_run=1'] = () => dryRun;
    await mount(<AutorespondersScreen />);
    await click('Delete', 1);
    expect(postCalls).toEqual([[AR + '/sales/delete?dry_run=1', {}]]);
    expect(buttons('Delete autoresponder').length).toBe(1);
  });
});

describe('Vacation messages', () => {
  const VAC = BASE + '/vacation';
  afterEach(() => vi.useRealTimers());

  it('needs a mailbox or forwarder first', async () => {
    gets[VAC] = { vacations: [], names: [], times: ['morning', 'afternoon', 'evening'] };
    await mount(<VacationScreen />);
    expect(root.textContent).toContain('No vacation messages on bob.test.');
    expect(root.textContent).toContain(NO_NAMES);
    expect(root.querySelector('form')).toBeNull();
  });

  it("lists the schedule and saves a new message dated today in UTC", async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2025-08-01T23:30:00-05:00'));
    gets[VAC] = {
      vacations: [
        {
          name: 'bob',
          subject: '',
          message: 'Away\n',
          content_type: 'text/plain',
          charset: 'iso-8859-1',
          once_time: '',
          start_date: '2025-07-01',
          start_time: 'morning',
          end_date: '2025-07-20',
          end_time: 'evening',
          active: true,
        },
      ],
      names: ['bob', 'info', 'sales'],
      times: ['morning', 'afternoon', 'evening'],
    };
    posts[VAC + '?dry_run=1'] = () => dryRun;
    await mount(<VacationScreen />);
    expect(rows()).toEqual([['bob@bob.test', '2025-07-01, morning', '2025-07-20, evening', 'active', 'EditDelete']]);
    expect(field('Starts on').value).toBe('2025-08-02');
    expect(field('Ends on').value).toBe('2025-08-02');
    expect([...root.querySelectorAll<HTMLOptionElement>('#mx-vac-name option')].map((o) => o.textContent)).toEqual([
      'bob@bob.test',
      'info@bob.test',
      'sales@bob.test',
    ]);
    await choose('Mailbox', 'info');
    await type('Ends on', '2025-08-09');
    await type('Message', 'On leave.');
    await submit('Message');
    expect(postCalls).toEqual([
      [
        VAC + '?dry_run=1',
        {
          name: 'info',
          start_date: '2025-08-02',
          start_time: 'morning',
          end_date: '2025-08-09',
          end_time: 'evening',
          active: false,
          subject: '',
          message: 'On leave.',
          content_type: 'text/plain',
          charset: 'iso-8859-1',
          once_time: '',
        },
      ],
    ]);
    expect(buttons('Save vacation message').length).toBe(1);
    // Back from the review the form keeps what was typed.
    await click('Cancel');
    expect(field('Message').value).toBe('On leave.');
    // Editing locks the mailbox.
    await click('Edit');
    expect(field('Mailbox').disabled).toBe(true);
    expect(field('Starts on').value).toBe('2025-07-01');
  });
});

describe('Spam filters', () => {
  const SPAM = BASE + '/spam';
  const reply = (extra: any = {}) => ({
    settings: {
      enabled: true,
      where: 'spamfolder',
      required_hits: 5,
      high_score_block: true,
      high_score: 15,
      rewrite_subject: false,
      subject_tag: '*****SPAM*****',
      report_safe: 1,
      whitelist_from: ['*@friend.test'],
      blacklist_from: [],
    },
    where_options: [
      { value: 'inbox', label: 'Deliver to inbox (tagged)' },
      { value: 'spamfolder', label: "Account's spam folder" },
      { value: 'userspamfolder', label: "Each mailbox's own spam folder" },
      { value: 'delete', label: 'Delete spam' },
    ],
    spamd: 'spamassassin',
    feature: true,
    ...extra,
  });

  it('cannot be sent without the feature', async () => {
    gets[SPAM] = reply({ feature: false, settings: { ...reply().settings, enabled: false } });
    await mount(<SpamScreen />);
    expect(root.querySelector('.page-subtitle')?.textContent).toBe(
      'SpamAssassin not enabled for this account · engine: spamassassin',
    );
    expect(root.textContent).toContain(SPAM_NOT_ALLOWED);
    // The settings show; only sending is refused.
    expect(field('What to do with spam').value).toBe('spamfolder');
    expect(button('Review').disabled).toBe(true);
    await submit('What to do with spam');
    expect(postCalls).toEqual([]);
    expect(buttons('Disable spam filtering')).toEqual([]);
  });

  it('saves the whole settings object; the fields a box governs follow it', async () => {
    gets[SPAM] = reply();
    posts[SPAM + '?dry_run=1'] = () => dryRun;
    await mount(<SpamScreen />);
    expect(field('Subject tag').disabled).toBe(true);
    expect(field('High score').disabled).toBe(false);
    await settle(() => field('Tag the subject of spam with').click());
    expect(field('Subject tag').disabled).toBe(false);
    await type('Always treat as spam (one per line)', 'bad@x.test\n\n  *@spam.test ');
    await submit('Spam report');
    expect(postCalls).toEqual([
      [
        SPAM + '?dry_run=1',
        {
          ...reply().settings,
          rewrite_subject: true,
          blacklist_from: ['bad@x.test', '*@spam.test'],
        },
      ],
    ]);
    expect(buttons('Save settings').length).toBe(1);
  });

  it('disables filtering through its own review', async () => {
    gets[SPAM] = reply();
    posts['/api/user/spamassassin/disable?dry_run=1'] = () => dryRun;
    posts['/api/user/spamassassin/disable'] = () => applied;
    await mount(<SpamScreen />);
    await click('Disable spam filtering');
    await click('Disable spam filtering');
    expect(postCalls).toEqual([
      ['/api/user/spamassassin/disable?dry_run=1', {}],
      ['/api/user/spamassassin/disable', {}],
    ]);
    expect(getCalls).toEqual([SPAM, SPAM]);
  });

  it('offers to enable filtering while it is off', async () => {
    gets[SPAM] = reply({ settings: { ...reply().settings, enabled: false } });
    posts[SPAM + '?dry_run=1'] = () => dryRun;
    await mount(<SpamScreen />);
    await submit('Spam report');
    expect(buttons('Enable spam filtering').length).toBe(1);
    expect(postCalls[0][1].enabled).toBe(false);
  });
});

describe('Email usage', () => {
  it('lists each mailbox', async () => {
    gets[BASE + '/usage'] = {
      usage: [
        { name: 'info', disk_bytes: 2048, quota_bytes: 0, sent_today: 3, send_limit: -1 },
        { name: 'sales', disk_bytes: 0, quota_bytes: 52428800, sent_today: 0, send_limit: 200 },
      ],
    };
    await mount(<EmailUsageScreen />);
    expect(rows()).toEqual([
      ['info@bob.test', '2 KB', 'unlimited', '3', 'account default'],
      ['sales@bob.test', '0 B', '50.0 MB', '0', '200'],
    ]);
  });
});

describe('Mail queue', () => {
  const Q = '/api/admin/mail-queue';
  const listing = {
    count: 3,
    frozen: 1,
    messages: [
      { id: '1xhc9y-0003in-0Y', age: '2h', size: '1.2K', sender: 'a@x.test', recipients: ['b@y.test', 'c@y.test'], frozen: true },
      { id: '1xhc9y-0003iw-0b', age: '0m', size: '238', sender: '', recipients: null, frozen: false },
      { id: '1xhcAB-00000000ABC-0Abc', age: '3m', size: '512', sender: 'n@x.test', recipients: ['z@y.test'], frozen: false },
    ],
  };
  beforeEach(() => {
    gets[Q] = listing;
  });

  it('lists the queue; the selected actions wait for a selection', async () => {
    await mount(<MailQueueScreen />);
    expect(root.querySelector('h1')?.textContent).toBe('Mail queue');
    expect(root.querySelector('.page-subtitle')?.textContent).toBe('3 message(s) waiting · 1 frozen');
    expect(rows().map((r) => r.slice(1))).toEqual([
      ['1xhc9y-0003in-0Y', '2h', '1.2K', 'a@x.test', 'b@y.test, c@y.test', 'frozen'],
      ['1xhc9y-0003iw-0b', '0m', '238', '<>', '', ''],
      ['1xhcAB-00000000ABC-0Abc', '3m', '512', 'n@x.test', 'z@y.test', ''],
    ]);
    for (const b of ['Deliver now (0)', 'Thaw', 'Freeze', 'Delete']) expect(button(b).disabled).toBe(true);
    expect(button('Run queue now').disabled).toBe(false);
    await settle(() => field('Select all').click());
    expect(button('Deliver now (3)').disabled).toBe(false);
    await settle(() => field('Select 1xhc9y-0003iw-0b').click());
    expect(button('Deliver now (2)').disabled).toBe(false);
  });

  it('freezes the ticked messages, then clears the selection and reloads', async () => {
    posts[Q + '/action?dry_run=1'] = () => ({ dry_run: true, title: 'Mail queue: freeze', changes: [{ kind: 'command', target: 'exim -Mf' }] });
    posts[Q + '/action'] = () => ({ ok: true, result: { written: [], tasks: [], commands: ['exim -Mf'] } });
    await mount(<MailQueueScreen />);
    await settle(() => field('Select 1xhcAB-00000000ABC-0Abc').click());
    await settle(() => field('Select 1xhc9y-0003iw-0b').click());
    await click('Freeze');
    expect(root.textContent).toContain('Review: Mail queue: freeze');
    await click('Apply');
    const body = { action: 'freeze', ids: ['1xhc9y-0003iw-0b', '1xhcAB-00000000ABC-0Abc'] };
    expect(postCalls).toEqual([
      [Q + '/action?dry_run=1', body],
      [Q + '/action', body],
    ]);
    expect(getCalls).toEqual([Q]);
    await settle(() => new Promise((r) => setTimeout(r, 600)));
    expect(getCalls).toEqual([Q, Q]);
    await click('OK');
    expect(button('Deliver now (0)').disabled).toBe(true);
  });

  it.each([
    ['Run queue now', { action: 'flush' }],
    ['Delete all frozen', { action: 'delete_frozen' }],
  ])('%s acts on the whole queue', async (label, body) => {
    posts[Q + '/action?dry_run=1'] = () => dryRun;
    await mount(<MailQueueScreen />);
    await click(label);
    expect(postCalls).toEqual([[Q + '/action?dry_run=1', body]]);
  });

  it('opens and closes the panel of a message', async () => {
    gets[Q + '/1xhc9y-0003in-0Y'] = { id: '1xhc9y-0003in-0Y', headers: 'Subject: <b>hi</b>\n', body: 'hello\n', log: 'Received\n' };
    await mount(<MailQueueScreen />);
    await click('1xhc9y-0003in-0Y');
    const panel = root.querySelector('#mq-msg-h')!.closest('section')!;
    expect(panel.querySelector('h2')?.textContent).toBe('Message 1xhc9y-0003in-0Y');
    // Server text is shown as text.
    expect(panel.querySelector('b')).toBeNull();
    expect([...panel.querySelectorAll('pre')].map((p) => p.textContent)).toEqual([
      'Subject: <b>hi</b>\n',
      'hello\n',
      'Received\n',
    ]);
    await click('Close');
    expect(root.querySelector('#mq-msg-h')).toBeNull();
  });

  it('says when the queue is empty', async () => {
    gets[Q] = { count: 0, frozen: 0, messages: [] };
    await mount(<MailQueueScreen />);
    expect(root.textContent).toContain('The queue is empty.');
  });
});
