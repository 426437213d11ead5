import { RequestError } from '../../api/client';
import { TaskQueueScreen } from './TaskQueue';
import { taskSummary } from './logic';
import { button, buttons, click, getCalls, gets, mount, postCalls, posts, root, settle, useScreenRoot } from '../../test-utils';

const API = '/api/admin/tasks';
const supported = [
  { Task: 'cache/safemode', What: 'no-op' },
  { Task: 'dns', What: 'add / delete records, delete a zone' },
];
const zorvikView = (extra = {}) => ({
  mode: 'zorvik',
  supported,
  note: 'task_processor=zorvik in the ZorvikPanel custom config ...',
  status: { running: true, last_run: '2026-01-02T03:04:05Z', processed: 7, failed: 2 },
  queue_dir: '/usr/local/zorvik/state',
  pending: ['action=dns&do=add&domain=bob.test'],
  failed: [{ id: 'aaaaaaaaaaaa', task: 'action=rewrite&value=httpd', ok: false, error: 'rewrite/httpd: not handled <b>x</b>', finished: '2026-01-02T03:04:05Z' }],
  recent: [
    {
      id: 'bbbbbbbbbbbb',
      task: 'action=notify&value=users&users=bob',
      ok: true,
      note: '1 recipient(s): bob',
      finished: '2026-01-02T03:04:05Z',
      written: ['/a', '/b'],
    },
  ],
  ...extra,
});
const facts = () =>
  Object.fromEntries([...root.querySelectorAll('.ui-facts div')].map((d) => [d.querySelector('dt')!.textContent, d.querySelector('dd')!.textContent]));

useScreenRoot();

describe('taskSummary', () => {
  it.each([
    ['action=dns&do=add&domain=bob.test', 'dns  do=add  domain=bob.test'],
    ['value=named', '?  value=named'],
    ['action=notify&message=' + 'x'.repeat(61), 'notify  message=' + 'x'.repeat(60) + '\u2026'],
    ['action=notify&subject=a%26b', 'notify  subject=a&b'],
  ])('%s', (task, want) => {
    expect(taskSummary(task)).toBe(want);
  });
});

describe('Task queue', () => {
  it('shows DirectAdmin mode without processor controls', async () => {
    gets[API] = { mode: 'directadmin', supported, note: 'n', dataskq_pending: ['action=rewrite&value=httpd&user=bob'] };
    await mount(<TaskQueueScreen />);
    expect(root.textContent).toContain("Queued work is carried out by DirectAdmin's dataskq");
    expect(facts()).toEqual({ Mode: 'DirectAdmin (task_processor=directadmin, the default)', 'Waiting in data/task.queue': '1' });
    expect(root.textContent).toContain('Waiting for DirectAdmin');
    expect(root.textContent).toContain('rewrite  value=httpd  user=bob');
    expect(buttons('Run now')).toEqual([]);
    expect(buttons('Retry')).toEqual([]);
    expect(root.querySelector('code')!.textContent).toBe('cache/safemode');
  });

  it('shows the processor, pending, failed and recent work; server text stays text', async () => {
    gets[API] = zorvikView({ status: { running: false, last_run: '2026-01-02T03:04:05Z', processed: 7, failed: 2, last_error: 'claim <i>x</i>' } });
    await mount(<TaskQueueScreen />);
    expect(root.textContent).toContain('ZorvikPanel carries out queued work itself');
    const f = facts();
    expect(f.Mode).toBe('ZorvikPanel (task_processor=zorvik)');
    expect(f.Loop).toBe('stopped');
    expect(f['Since start']).toBe('7 done, 2 failed');
    expect(f['Queue directory']).toBe('/usr/local/zorvik/state');
    expect(root.textContent).toContain('Pending (1)');
    expect(root.textContent).toContain('Failed (1)');
    expect(root.textContent).toContain('rewrite/httpd: not handled <b>x</b>');
    expect(root.textContent).toContain('claim <i>x</i>');
    expect(root.querySelector('b, i')).toBeNull();
    expect(root.textContent).toContain('done notify  value=users  users=bob \u2014 1 recipient(s): bob');
    // A click on a recent task shows what its apply did.
    await settle(() => root.querySelector<HTMLButtonElement>('.task-recent')!.click());
    expect(facts()).toMatchObject({ Written: '/a\n/b', Deleted: '\u2014', Commands: '\u2014', Backup: '\u2014' });
  });

  it('says when nothing waits or ran', async () => {
    gets[API] = zorvikView({ pending: [], failed: [], recent: [] });
    await mount(<TaskQueueScreen />);
    expect(root.textContent).toContain('Nothing waiting.');
    expect(root.textContent).toContain('No tasks processed yet.');
    expect(buttons('Retry all')).toEqual([]);
  });

  it.each([
    ['Run now', '/api/admin/tasks/run', {}, 'Queue processed.'],
    ['Retry all', '/api/admin/tasks/failed', { ids: ['aaaaaaaaaaaa'], action: 'retry' }, 'Queued again.'],
    ['Retry', '/api/admin/tasks/failed', { ids: ['aaaaaaaaaaaa'], action: 'retry' }, 'Queued again.'],
    ['Discard', '/api/admin/tasks/failed', { ids: ['aaaaaaaaaaaa'], action: 'discard' }, 'Discarded.'],
  ])('%s is sent directly and reloads', async (label, path, body, done) => {
    gets[API] = zorvikView();
    let release!: () => void;
    posts[path] = () => new Promise((resolve) => (release = () => resolve({ ok: true })));
    await mount(<TaskQueueScreen />);
    await click(label);
    expect(postCalls).toEqual([[path, body]]);
    // Every task button waits while one action runs.
    for (const b of ['Run now', 'Retry', 'Discard']) expect(button(b).disabled).toBe(true);
    await settle(() => release());
    expect(root.textContent).toContain(done);
    expect(getCalls.filter((p) => p === API).length).toBe(2);
    expect(button('Run now').disabled).toBe(false);
  });

  it('shows a refusal', async () => {
    gets[API] = zorvikView();
    posts['/api/admin/tasks/failed'] = () => {
      throw new RequestError(403, 'writes_disabled', 'ZorvikPanel is in read-only mode.');
    };
    await mount(<TaskQueueScreen />);
    await click('Retry');
    expect(root.querySelector('[role=alert]')!.textContent).toBe('ZorvikPanel is in read-only mode.');
  });
});
