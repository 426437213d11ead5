import { EmailSummaryScreen } from './Summary';
import { AdminEmailTrackingScreen, UserEmailTrackingScreen } from './Tracking';
import { RequestError } from '../../api/client';
import { click, field, getCalls, gets, mount, root, settle, type, useScreenRoot } from '../../test-utils';

useScreenRoot({ link: true });

const rows = () =>
  [...root.querySelectorAll('tbody tr.mt-row')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));

const USER = '/api/user/email/tracking';
const ADMIN = '/api/admin/email/tracking';
const message = {
  id: '1tQ3aB-00000004xY-Ab9c',
  time: '2026-12-01T10:00:00Z',
  from: 'alice@alice.test',
  to: ['bob@bob.test', 'carol@carol.test'],
  subject: '<b>Invoice</b>',
  size: 2048,
  host: 'mx.example [192.0.2.7]',
  status: 'delivered',
  events: [
    { time: '2026-12-01T10:00:00Z', kind: 'received', addr: 'alice@alice.test', detail: '<= alice@alice.test S=2048' },
    { time: '2026-12-01T10:00:01Z', kind: 'delivered', addr: 'bob@bob.test', detail: '=> bob@bob.test R=virtual' },
  ],
};
const bounce = { id: 'reject-1', time: '2026-12-01T09:00:00Z', from: '', to: [], status: 'rejected', events: [] };

describe('E-mail Tracking', () => {
  it('loads with empty parameters and lists the messages', async () => {
    gets[USER + '?q=&status='] = { messages: [message, bounce], scanned: 12 };
    await mount(<UserEmailTrackingScreen />);
    expect(getCalls).toEqual([USER + '?q=&status=']);
    expect(root.querySelector('h1')?.textContent).toBe('E-mail Tracking');
    expect(root.textContent).toContain('2 message(s) shown of 12 in the current mail log.');
    const r = rows();
    expect(r[0].slice(1)).toEqual(['delivered', 'alice@alice.test', 'bob@bob.test, carol@carol.test', '<b>Invoice</b>']);
    expect(r[1].slice(1)).toEqual(['rejected', '<>', '', '']);
    expect(root.querySelector('.mt-badge.good')?.textContent).toBe('delivered');
    expect(root.querySelector('.mt-badge.bad')?.textContent).toBe('rejected');
    // Server text is text, never markup.
    expect(root.querySelector('b')).toBeNull();
  });

  it('searches with the text and the status, then opens and closes a row', async () => {
    gets[ADMIN + '?q=&status='] = { messages: [], scanned: 3 };
    gets[ADMIN + '?q=1tQ3aB&status=delivered'] = { messages: [message], scanned: 3 };
    await mount(<AdminEmailTrackingScreen />);
    expect(root.textContent).toContain('0 message(s) shown of 3 in the current mail log.');
    await type('address, subject or message id', '1tQ3aB');
    await type('Status', 'delivered', 'change');
    expect(getCalls).toHaveLength(1);
    await click('Search');
    expect(getCalls[1]).toBe(ADMIN + '?q=1tQ3aB&status=delivered');

    const open = root.querySelector('button.mt-open') as HTMLButtonElement;
    expect(open.getAttribute('aria-expanded')).toBe('false');
    await settle(() => (root.querySelector('tr.mt-row') as HTMLElement).click());
    expect(open.getAttribute('aria-expanded')).toBe('true');
    const details = root.querySelector('tr.mt-details')!;
    expect(details.textContent).toContain('Message id 1tQ3aB-00000004xY-Ab9c · 2 KB · from mx.example [192.0.2.7]');
    const events = [...details.querySelectorAll('ol li')].map((li) => li.textContent);
    expect(events).toHaveLength(2);
    expect(events[1]).toContain('delivered');
    expect(events[1]).toContain('bob@bob.test');
    expect(events[1]).toContain('=> bob@bob.test R=virtual');
    await settle(() => open.click());
    expect(root.querySelector('tr.mt-details')).toBeNull();

    // The same search again asks the server again.
    await click('Search');
    expect(getCalls).toHaveLength(3);
  });

  it('shows the reply error as a warning and no table', async () => {
    gets[USER + '?q=&status='] = { messages: [], error: 'the mail log is not readable: stat /var/log/exim/mainlog: no such file or directory' };
    await mount(<UserEmailTrackingScreen />);
    expect(root.querySelector('[role="alert"]')?.textContent).toBe(
      'the mail log is not readable: stat /var/log/exim/mainlog: no such file or directory',
    );
    expect(root.querySelector('table')).toBeNull();
    expect(field('address, subject or message id')).toBeTruthy();
  });
});

describe('E-mail Summary', () => {
  const SUMMARY = '/api/admin/email/summary';

  it('shows the days with a total row and the top lists', async () => {
    gets[SUMMARY] = {
      summary: {
        days: [
          { day: '2026-12-02', counts: { delivered: 3, rejected: 1 } },
          { day: '2026-12-01', counts: { bounced: 2 } },
        ],
        totals: { delivered: 3, rejected: 1, bounced: 2 },
        top_senders: [{ key: 'alice@alice.test', count: 4 }],
        top_recipient_domains: [],
      },
      messages: 6,
      log: '/var/log/exim/mainlog',
    };
    await mount(<EmailSummaryScreen />);
    expect(root.querySelector('h1')?.textContent).toBe('E-mail Summary');
    expect(root.querySelector('.page-subtitle')?.textContent).toBe('6 messages in /var/log/exim/mainlog');
    const days = [...root.querySelectorAll('section')[0].querySelectorAll('tbody tr')].map((tr) =>
      [...tr.children].map((c) => c.textContent),
    );
    expect(days).toEqual([
      ['2026-12-02', '3', '0', '0', '1', '0'],
      ['2026-12-01', '0', '0', '2', '0', '0'],
      ['Total', '3', '0', '2', '1', '0'],
    ]);
    expect(root.textContent).toContain('alice@alice.test');
    expect(root.querySelectorAll('h2')[2].textContent).toBe('Top recipient domains');
  });

  it.each([
    [{ error: 'the mail log is not readable: open x: permission denied' }, 'the mail log is not readable: open x: permission denied'],
    [{ messages: 0, log: '/x' }, 'The summary is missing from the reply.'],
  ])('warns for %j', async (reply, text) => {
    gets[SUMMARY] = reply;
    await mount(<EmailSummaryScreen />);
    expect(root.querySelector('[role="alert"]')?.textContent).toBe(text);
    expect(root.querySelector('table')).toBeNull();
  });

  it('a refused request is a load error', async () => {
    gets[SUMMARY] = new RequestError(403, 'forbidden', 'insufficient privileges');
    await mount(<EmailSummaryScreen />);
    expect(root.textContent).toContain('insufficient privileges (forbidden)');
  });
});
