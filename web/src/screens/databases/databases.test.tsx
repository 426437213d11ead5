import { DatabaseMonitorScreen } from './DatabaseMonitor';
import { MySQLScreen } from './MySQL';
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
  state = { session: { writes_enabled: true }, domains: [], features: {} };
});
useScreenRoot({ session: () => state, link: true });

const API = '/api/user/mysql';
const PRIVS = ['SELECT', 'INSERT', 'UPDATE', 'DELETE'];
const dryRun = { dry_run: true, title: 'Database', changes: [{ kind: 'sql', target: "CREATE USER 'bob_shop'@'localhost' IDENTIFIED BY '****'" }] };
const applied = { ok: true, result: { written: [], tasks: [] } };
const overview = (extra = {}) => ({
  prefix: 'bob_',
  limit: 'unlimited',
  used: 1,
  version: '10.11.6-MariaDB',
  phpmyadmin: false,
  privileges: PRIVS,
  policy: { min_length: 6 },
  databases: [
    {
      name: 'bob_shop',
      size_bytes: 49152,
      tables: 3,
      users: [{ user: 'bob_shop', host: 'localhost', all: false, privileges: ['SELECT', 'UPDATE'] }],
    },
  ],
  users: [{ name: 'bob_shop', hosts: ['localhost', '10.0.0.%'], databases: ['bob_shop'] }],
  ...extra,
});

describe('MySQL management', () => {
  it('lists the databases with their users, and the users tab', async () => {
    gets[API] = overview({ phpmyadmin: true });
    await mount(<MySQLScreen />);
    expect(root.querySelector('.page-subtitle')?.textContent).toBe('1 database(s) of unlimited · server 10.11.6-MariaDB');
    expect(root.querySelector('a[href="/phpmyadmin/"]')?.getAttribute('target')).toBe('_blank');
    expect(rows()[0].slice(0, 4)).toEqual(['bob_shop', '49,152', '3', 'bob_shop@localhost 2 privs']);
    expect(root.querySelector('a[href="/api/user/mysql/databases/bob_shop/export"]')).not.toBeNull();
    await click('Database users');
    expect(rows()).toEqual([['bob_shop', 'localhost, 10.0.0.%', 'bob_shop', 'PasswordHostsDelete']]);
  });

  it('creates a database with a new user named after it through review', async () => {
    gets[API] = overview();
    posts[API + '/databases?dry_run=1'] = () => dryRun;
    posts[API + '/databases'] = () => applied;
    await mount(<MySQLScreen />);
    await type('Database name', 'blog');
    await type('Password', 'Secret-pw-16char');
    await submit('Database name');
    const body = { name: 'blog', user_mode: 'new', db_user: 'blog', password: 'Secret-pw-16char' };
    expect(postCalls).toEqual([[API + '/databases?dry_run=1', body]]);
    expect(root.textContent).toContain('Review: Database');
    expect(root.textContent).not.toContain('Secret-pw-16char');
    await click('Create database');
    expect(postCalls[1]).toEqual([API + '/databases', body]);
    expect(getCalls).toEqual([API, API]);
  });

  it.each([
    [{ limit: 1, used: 1 }, true],
    [{ limit: 'unlimited', used: 99 }, false],
  ])('at %j the create form is disabled: %s', async (extra, disabled) => {
    gets[API] = overview(extra);
    await mount(<MySQLScreen />);
    expect(root.textContent?.includes('You have reached the database limit for this account.')).toBe(disabled);
    expect(buttons('Review')[0].disabled).toBe(disabled);
  });

  it('edits privileges and sends the ticked names in the server order', async () => {
    gets[API] = overview();
    const path = API + '/databases/bob_shop/users/bob_shop/privs';
    posts[path + '?dry_run=1'] = () => dryRun;
    posts[path] = () => applied;
    await mount(<MySQLScreen />);
    await settle(() => (root.querySelector('.db-grant') as HTMLButtonElement).click());
    expect(root.textContent).toContain('Privileges of bob_shop on bob_shop');
    expect(field('SELECT').checked).toBe(true);
    expect(field('INSERT').checked).toBe(false);
    await click('All');
    expect(PRIVS.map((p) => field(p).checked)).toEqual([true, true, true, true]);
    await click('None');
    expect(PRIVS.map((p) => field(p).checked)).toEqual([false, false, false, false]);
    await settle(() => field('DELETE').click());
    await settle(() => field('UPDATE').click());
    await submit('SELECT');
    expect(postCalls).toEqual([[path + '?dry_run=1', { privileges: ['UPDATE', 'DELETE'] }]]);
    await click('Save privileges');
    expect(postCalls[1]).toEqual([path, { privileges: ['UPDATE', 'DELETE'] }]);
    // The editor closes after the apply.
    expect(root.textContent).not.toContain('Privileges of bob_shop on bob_shop');
  });

  it('creates a database user with hosts split at commas', async () => {
    gets[API] = overview();
    posts[API + '/users?dry_run=1'] = () => dryRun;
    await mount(<MySQLScreen />);
    await click('Database users');
    expect(field('Hosts').value).toBe('localhost');
    await type('User name', ' ro ');
    await type('Hosts', 'localhost, 10.0.0.%,');
    await submit('User name');
    expect(postCalls).toEqual([[API + '/users?dry_run=1', { name: 'ro', password: '', hosts: ['localhost', '10.0.0.%'] }]]);
  });

  it('cancelling the import confirmation sends nothing and clears the file', async () => {
    gets[API] = overview();
    const fetchSpy = vi.fn();
    vi.stubGlobal('fetch', fetchSpy);
    const confirmSpy = vi.spyOn(window, 'confirm').mockReturnValue(false);
    await mount(<MySQLScreen />);
    const input = field('Import');
    const file = new File(['SELECT 1;'], 'dump.sql');
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
    await settle(() => input.dispatchEvent(new Event('change', { bubbles: true })));
    expect(confirmSpy).toHaveBeenCalledWith(
      'Import dump.sql into bob_shop? Statements in the file run as-is; existing tables with the same names may be replaced.',
    );
    expect(fetchSpy).not.toHaveBeenCalled();
    expect(input.value).toBe('');
    confirmSpy.mockRestore();
    vi.unstubAllGlobals();
  });

  it('imports after the confirmation and shows the server message on failure', async () => {
    gets[API] = overview();
    const confirmSpy = vi.spyOn(window, 'confirm').mockReturnValue(true);
    const replies = [
      new Response('{"ok":true}', { status: 200 }),
      new Response('{"error":{"code":"mysql_error","message":"import failed: syntax"}}', { status: 502 }),
    ];
    const fetchSpy = vi.fn(async () => replies.shift()!);
    vi.stubGlobal('fetch', fetchSpy);
    await mount(<MySQLScreen />);
    const choose = async () => {
      const input = field('Import');
      Object.defineProperty(input, 'files', { value: [new File(['SELECT 1;'], 'd.sql')], configurable: true });
      await settle(() => input.dispatchEvent(new Event('change', { bubbles: true })));
      await settle();
    };
    await choose();
    const [url, init] = fetchSpy.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe(API + '/databases/bob_shop/import');
    expect((init.body as FormData).get('file')).toBeInstanceOf(File);
    expect(init.credentials).toBe('same-origin');
    expect(root.textContent).toContain('Imported.');
    expect(getCalls).toEqual([API, API]);
    await choose();
    expect(root.textContent).toContain('import failed: syntax');
    confirmSpy.mockRestore();
    vi.unstubAllGlobals();
  });
});

describe('Database monitor', () => {
  const INFO = '/api/admin/mysql/info';
  const PROCS = '/api/admin/mysql/processes';
  it('shows the figures and kills a process through review, then reloads the processes', async () => {
    gets[INFO] = {
      info: {
        version: '10.11.6-MariaDB',
        uptime_seconds: 90061,
        threads_connected: 3,
        max_connections: 151,
        threads_running: 1,
        databases: 4,
        total_size_bytes: 2097152,
        slow_queries: 0,
        datadir: '/var/lib/mysql/',
        questions: 1234,
      },
      custombuild: { install: 'mariadb', version: '10.11' },
    };
    gets[PROCS] = { processes: [{ id: 7, user: 'bob_shop', host: 'localhost', db: 'bob_shop', command: 'Query', time: 12, state: 'Sending data', info: 'SELECT ' + 'x'.repeat(400) }] };
    posts['/api/admin/mysql/processes/7/kill?dry_run=1'] = () => ({ dry_run: true, title: 'Kill', changes: [{ kind: 'sql', target: 'KILL 7' }] });
    posts['/api/admin/mysql/processes/7/kill'] = () => applied;
    await mount(<DatabaseMonitorScreen />);
    expect(root.querySelector('.page-subtitle')?.textContent).toBe('10.11.6-MariaDB · CustomBuild mariadb 10.11');
    const text = root.textContent ?? '';
    for (const t of ['Connections3 / 151', 'Uptime1d 1h', 'User databases · 2.0 MB4', 'Questions since start1,234']) {
      expect(text).toContain(t);
    }
    const row = rows()[0];
    expect(row.slice(0, 7)).toEqual(['7', 'bob_shop', 'localhost', 'bob_shop', 'Query', '12s', 'Sending data']);
    expect(row[7]).toHaveLength(300);
    await click('Kill');
    await click('Kill process');
    expect(postCalls.map((c) => c[0])).toEqual(['/api/admin/mysql/processes/7/kill?dry_run=1', '/api/admin/mysql/processes/7/kill']);
    expect(getCalls.filter((p) => p === PROCS)).toHaveLength(2);
    expect(getCalls.filter((p) => p === INFO)).toHaveLength(1);
  });
});
