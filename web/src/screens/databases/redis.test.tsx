import { RedisScreen } from './Redis';
import { RedisInstancesScreen } from './RedisInstances';
import { laravelSnippet, wordpressSnippet } from './redisLogic';
import { button, click, field, getCalls, gets, mount, postCalls, posts, root, settle, type, useScreenRoot } from '../../test-utils';

let state: any;

beforeEach(() => {
  state = { session: { writes_enabled: true }, domains: [], features: {} };
});
useScreenRoot({ session: () => state, link: true });

const API = '/api/user/redis';
const SOCKET = '/home/bob/.redis/redis.sock';
const dryRun = { dry_run: true, title: 'Redis for bob', changes: [{ kind: 'command', target: '/usr/bin/systemctl restart zorvik-redis@bob' }] };
const applied = { ok: true, result: { written: [], tasks: [] } };
const view = (instance = {}, extra = {}) => ({
  allowed: true,
  installed: true,
  server: '/usr/bin/redis-server',
  instance: {
    user: 'bob',
    enabled: true,
    active: 'active',
    socket: SOCKET,
    password: 'pw<b>x</b>',
    maxmemory_mb: 128,
    used_memory: '2.5M',
    keys: 'keys=4,expires=0,avg_ttl=0',
    ...instance,
  },
  ...extra,
});
const facts = () =>
  Object.fromEntries([...root.querySelectorAll('.ui-facts div')].map((d) => [d.querySelector('dt')!.textContent, d.querySelector('dd')!.textContent]));

describe('Redis', () => {
  it('shows the running server with the password hidden until asked', async () => {
    gets[API] = view();
    await mount(<RedisScreen />);
    expect(facts()).toEqual({
      Status: 'running',
      Socket: SOCKET,
      Password: '\u2022'.repeat(16) + ' show',
      Memory: '2.5M of 128 MB',
      Keys: 'keys=4,expires=0,avg_ttl=0',
    });
    // The examples hold a placeholder, never the password, until it is shown.
    expect(root.textContent).not.toContain('pw<b>x</b>');
    expect(root.textContent).toContain(laravelSnippet(SOCKET, 'YOUR_REDIS_PASSWORD'));
    await click('show');
    expect(facts().Password).toBe('pw<b>x</b> hide');
    expect(root.querySelector('b')).toBeNull(); // server text stays text
    expect(root.textContent).toContain(wordpressSnippet(SOCKET, 'pw<b>x</b>'));
    expect(root.textContent).toContain('there is no network port');
  });

  it.each([
    ['Restart', API, {}, 'Apply'],
    ['New password', API, { rotate: true }, 'Apply'],
    ['Empty all data', API + '/flush', {}, 'Delete every key'],
  ])('%s goes through review', async (label, path, body, apply) => {
    gets[API] = view();
    posts[path + '?dry_run=1'] = () => dryRun;
    posts[path] = () => applied;
    await mount(<RedisScreen />);
    await click(label);
    expect(postCalls).toEqual([[path + '?dry_run=1', body]]);
    expect(root.textContent).toContain('Review: Redis for bob');
    await click(apply);
    expect(postCalls[1]).toEqual([path, body]);
    expect(getCalls).toEqual([API, API]);
  });

  it('disables, deleting the saved data only when ticked', async () => {
    gets[API] = view();
    const path = API + '/disable';
    posts[path + '?dry_run=1'] = () => dryRun;
    posts[path] = () => applied;
    await mount(<RedisScreen />);
    await click('Disable');
    expect(postCalls[0]).toEqual([path + '?dry_run=1', { wipe: false }]);
    await click('Cancel');
    await settle(() => field('also delete saved data').click());
    await click('Disable');
    expect(postCalls[1]).toEqual([path + '?dry_run=1', { wipe: true }]);
    await click('Disable Redis');
    expect(postCalls[2]).toEqual([path, { wipe: true }]);
  });

  it('enables an instance that is off', async () => {
    gets[API] = view({ enabled: false, active: 'inactive', password: undefined, maxmemory_mb: 64 });
    posts[API + '?dry_run=1'] = () => dryRun;
    posts[API] = () => applied;
    await mount(<RedisScreen />);
    expect(root.textContent).toContain('Redis is off');
    expect(root.textContent).toContain('Memory limit: 64 MB');
    await click('Enable Redis');
    expect(postCalls).toEqual([[API + '?dry_run=1', {}]]);
    await click('Enable Redis');
    expect(postCalls[1]).toEqual([API, {}]);
  });

  it('tells an account without the feature to ask, and warns when nothing is installed', async () => {
    gets[API] = view({ enabled: false }, { allowed: false });
    await mount(<RedisScreen />);
    expect(root.textContent).toContain('Redis is not enabled for your account. Ask your administrator.');
    expect(root.querySelector('button')).toBeNull();

    gets[API] = view({ enabled: false }, { installed: false });
    await mount(<RedisScreen key="2" />);
    expect(root.textContent).toContain('redis-server');
    expect(root.textContent).toContain('valkey');
    expect(button('Enable Redis').disabled).toBe(true);
  });
});

describe('Redis instances', () => {
  const ADMIN = '/api/admin/redis';
  const list = {
    server: '/usr/bin/redis-server',
    cli: '/usr/bin/redis-cli',
    default_mb: 64,
    policy: 'on',
    instances: [
      { user: 'alice', active: 'active', used_memory: '1.1M', keys: 'keys=2', maxmemory_mb: 64 },
      { user: 'bob', active: 'inactive', maxmemory_mb: 32 },
    ],
  };
  const rows = () =>
    [...root.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].slice(0, 4).map((td) => td.textContent));

  it('lists the instances and sets a limit through review', async () => {
    gets[ADMIN] = list;
    posts[ADMIN + '/bob?dry_run=1'] = () => dryRun;
    posts[ADMIN + '/bob'] = () => applied;
    await mount(<RedisInstancesScreen />);
    expect(root.querySelector('.page-subtitle')?.textContent).toBe('Server binary: /usr/bin/redis-server');
    expect(rows()).toEqual([
      ['alice', 'running', '1.1M', 'keys=2'],
      ['bob', 'stopped', '\u2014', '\u2014'],
    ]);
    expect(field('Limit (MB) of bob').value).toBe('32');
    await type('Limit (MB) of bob', '256');
    await click('Set', 1);
    expect(postCalls).toEqual([[ADMIN + '/bob?dry_run=1', { maxmemory_mb: 256 }]]);
    await click('Apply new memory limit');
    expect(postCalls[1]).toEqual([ADMIN + '/bob', { maxmemory_mb: 256 }]);
    expect(getCalls).toEqual([ADMIN, ADMIN]);
  });

  it('says when nothing is installed or enabled', async () => {
    gets[ADMIN] = { server: '', cli: '', default_mb: 64, policy: 'off', instances: [] };
    await mount(<RedisInstancesScreen />);
    expect(root.querySelector('.page-subtitle')?.textContent).toBe('redis-server / valkey-server is not installed');
    expect(root.textContent).toContain('No account has enabled Redis yet.');
    expect(root.textContent).toContain('redis_default');
  });
});
