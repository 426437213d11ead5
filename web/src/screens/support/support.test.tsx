import { MessagesScreen, MessageScreen } from './Messages';
import { MessagesCard } from './MessagesCard';
import { SendMessageScreen, WelcomeMessagesScreen } from './SendMessage';
import { TicketScreen } from './Ticket';
import { messageHref, sendBody, sendSubtitle, splitUsers, unreadText } from './logic';
import {
  button,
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
vi.mock('../../router', () => ({ Link: (p: any) => <a href={p.href}>{p.children}</a>, navigate: vi.fn() }));

const asLevel = (level: string) => {
  state = { session: { level, writes_enabled: true }, account: { creator: 'resel' } };
};
beforeEach(() => asLevel('user'));
useScreenRoot({ session: () => state });

const preview = { dry_run: true, title: 'T', changes: [{ kind: 'file', target: '/x' }] };
const applied = { ok: true, result: { written: ['/x'] } };
const review = (path: string) => {
  posts[path + '?dry_run=1'] = () => preview;
  posts[path] = () => applied;
};
const links = () => [...root.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href')]);

describe('message rules', () => {
  it('opens tickets in the thread view and other kinds in the message view', () => {
    expect(messageHref('reseller', { type: 'ticket', number: 12 })).toBe('/reseller/tickets/12');
    expect(messageHref('user', { type: 'message', number: 7 })).toBe('/user/messages/7');
    expect(unreadText(2)).toBe('2 unread');
    expect(unreadText(0)).toBe('All caught up.');
  });

  it('sends no names when every user is chosen, else the names split at commas and blanks', () => {
    expect(splitUsers(' bob, ann  carl,,')).toEqual(['bob', 'ann', 'carl']);
    expect(sendBody('s', 'm', true, 'bob ann')).toEqual({ subject: 's', message: 'm', all: true, users: [] });
    expect(sendBody('s', 'm', false, 'bob ann').users).toEqual(['bob', 'ann']);
  });

  it('names the consumer of the administrator\'s messages', () => {
    expect(sendSubtitle('reseller', undefined)).toBe("Delivered to your users' message boxes.");
    expect(sendSubtitle('admin', 'directadmin')).toBe("Delivered to users' message boxes by DirectAdmin's notifier.");
    expect(sendSubtitle('admin', 'zorvik')).toContain("ZorvikPanel's task processor");
  });
});

const inbox = {
  unread: 1,
  messages: [
    { id: '000000012', number: 12, subject: 'Disk', new: true, type: 'ticket', name: '', from: 'bob', time: '2024-03-05T14:03:22Z' },
    { id: '000000007', number: 7, subject: '', new: false, type: 'message', time: '2024-03-04T10:00:00Z' },
  ],
};

describe('Messages', () => {
  it('lists the rows, marks the ticked ones read and refreshes the session', async () => {
    asLevel('reseller');
    gets['/api/messages/list?limit=200'] = inbox;
    review('/api/messages/read');
    await mount(<MessagesScreen />);
    expect(root.querySelector('.page-subtitle')?.textContent).toBe('1 unread');
    expect(links()).toEqual([
      ['Disk', '/reseller/tickets/12'],
      ['(no subject)', '/reseller/messages/7'],
    ]);
    expect(root.querySelector('strong')?.textContent).toBe('Disk');
    expect(root.textContent).not.toContain('Open a ticket');
    expect(button('Mark read').disabled).toBe(true);
    expect(button('Delete').disabled).toBe(true);
    for (const id of ['000000012', '000000007']) {
      await settle(() => (root.querySelector(`#msg-${id}`) as HTMLInputElement).click());
    }
    await click('Mark read');
    await click('Mark read'); // the review's apply button
    expect(postCalls.map((c) => c[0])).toEqual(['/api/messages/read?dry_run=1', '/api/messages/read']);
    expect(postCalls[1][1]).toEqual({ ids: ['000000012', '000000007'], read: true });
    expect(refresh).toHaveBeenCalled();
    expect(getCalls.filter((p) => p === '/api/messages/list?limit=200').length).toBeGreaterThan(1);
  });

  it('offers a ticket to users and says when the box is empty', async () => {
    gets['/api/messages/list?limit=200'] = { unread: 0, messages: [] };
    await mount(<MessagesScreen />);
    expect(root.textContent).toContain('Open a ticket');
    expect(root.textContent).toContain('No messages.');
    expect(root.textContent).toContain('All caught up.');
  });

  it('shows one message as text', async () => {
    gets['/api/messages/id/7'] = { number: 7, subject: '', from: '', time: '2024-03-04T10:00:00Z', body: '<b>hi</b>' };
    await mount(<MessageScreen params={{ id: '7' }} />);
    expect(root.querySelector('h1')?.textContent).toBe('(no subject)');
    expect(root.querySelector('.page-subtitle')?.textContent).toMatch(/^System · /);
    expect(root.querySelector('pre')?.textContent).toBe('<b>hi</b>');
    expect(root.querySelector('b')).toBeNull();
  });
});

const thread = (type: string) => ({
  ticket: { number: 3, subject: 'Disk', type, status: '', from: 'bob', user: 'resel' },
  entries: [{ seq: 0, name: 'Bob', from: 'bob', time: '2024-03-05T14:03:22Z', body: 'Full' }],
});

describe('Ticket', () => {
  it('replies and closes, then clears the text and reloads', async () => {
    gets['/api/tickets/3'] = thread('ticket');
    review('/api/tickets/3/reply');
    await mount(<TicketScreen params={{ id: '3' }} />);
    expect(root.querySelector('.page-subtitle')?.textContent).toBe('ticket · open · from bob to resel');
    await type('Text', 'Fixed');
    await click('Reply and close');
    expect(postCalls[0]).toEqual(['/api/tickets/3/reply?dry_run=1', { body: 'Fixed', close: true }]);
    await click('Send reply');
    expect(postCalls[1]).toEqual(['/api/tickets/3/reply', { body: 'Fixed', close: true }]);
    await click('OK');
    expect(field('Text').value).toBe('');
    expect(getCalls.filter((p) => p === '/api/tickets/3').length).toBe(2);
  });

  it('offers no reply for a message', async () => {
    gets['/api/tickets/3'] = thread('message');
    await mount(<TicketScreen params={{ id: '3' }} />);
    expect(root.textContent).toContain('Full');
    expect(root.querySelector('form')).toBeNull();
  });
});

describe('Send message and welcome texts', () => {
  it('sends an empty user list while "All my users" is ticked', async () => {
    asLevel('reseller');
    review('/api/messages/send');
    await mount(<SendMessageScreen />);
    expect(field('All my users').checked).toBe(true);
    await type('Subject', 'News');
    await type('Message', 'Hello');
    await click('Review');
    expect(postCalls[0]).toEqual(['/api/messages/send?dry_run=1', { subject: 'News', message: 'Hello', all: true, users: [] }]);
  });

  it('gives administrators a tab per kind and saves the shown one', async () => {
    asLevel('admin');
    gets['/api/reseller/welcome/user'] = { subject: 'U', body: 'user text' };
    gets['/api/reseller/welcome/admin'] = { subject: 'A', body: 'admin text' };
    review('/api/reseller/welcome/admin');
    await mount(<WelcomeMessagesScreen />);
    expect([...root.querySelectorAll('[role=tab]')].map((t) => t.textContent)).toEqual([
      'New user',
      'New reseller',
      'New administrator',
    ]);
    expect(field('Message').value).toBe('user text');
    await click('New administrator');
    expect(field('Subject').value).toBe('A');
    await type('Subject', 'New admin');
    await click('Review');
    expect(postCalls[0]).toEqual(['/api/reseller/welcome/admin?dry_run=1', { subject: 'New admin', body: 'admin text' }]);
  });

  it('lets resellers edit their users\' text without tabs', async () => {
    asLevel('reseller');
    gets['/api/reseller/welcome/user'] = { subject: '', body: '' };
    await mount(<WelcomeMessagesScreen />);
    expect(root.querySelector('[role=tab]')).toBeNull();
    expect(getCalls).toEqual(['/api/reseller/welcome/user']);
  });
});

describe('dashboard card', () => {
  it('counts the new ones and opens every kind in the message view', async () => {
    gets['/api/messages/list?limit=5'] = inbox;
    await mount(<MessagesCard level="user" />);
    expect(root.querySelector('.badge')?.textContent).toBe('1 new');
    expect(links()).toEqual([
      ['Messages', '/user/messages'],
      ['Disk', '/user/messages/12'],
      ['(no subject)', '/user/messages/7'],
    ]);
  });
});
