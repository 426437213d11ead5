import {
  atLimit,
  createDBBody,
  createUserBody,
  monitorSubtitle,
  mysqlSubtitle,
  NEW_DATABASE,
  orderedPrivileges,
  queryText,
  splitHosts,
  uptimeText,
} from './logic';

describe('database screen texts and bodies', () => {
  it.each([
    [{ limit: 'unlimited', used: 40 }, false],
    [{ limit: 3, used: 2 }, false],
    [{ limit: 3, used: 3 }, true],
    [{ limit: '3', used: 4 }, true],
    [{ limit: 0, used: 0 }, true],
    [{}, false],
  ])('the limit %j is reached: %s', (o, full) => {
    expect(atLimit(o)).toBe(full);
  });

  it('titles the overview, with a dash for a missing version', () => {
    expect(mysqlSubtitle({ used: 2, limit: 'unlimited', version: '10.11.6-MariaDB' })).toBe(
      '2 database(s) of unlimited · server 10.11.6-MariaDB',
    );
    expect(mysqlSubtitle({ used: 0, limit: 5, version: '' })).toBe('0 database(s) of 5 · server —');
  });

  it.each([
    ['a new user with no name takes the database name', { mode: 'new', name: ' shop ', password: 'pw' }, { name: 'shop', user_mode: 'new', db_user: 'shop', password: 'pw' }],
    ['a new user keeps its own name', { mode: 'new', name: 'shop', user: ' admin ', password: 'pw' }, { name: 'shop', user_mode: 'new', db_user: 'admin', password: 'pw' }],
    ['an existing user gets no password', { mode: 'existing', name: 'shop', existing: 'bob_app', password: 'left over' }, { name: 'shop', user_mode: 'existing', db_user: 'bob_app', password: '' }],
    ['no user', { mode: 'none', name: 'shop', user: 'x', password: 'left over' }, { name: 'shop', user_mode: 'none', db_user: '', password: '' }],
  ] as const)('create body: %s', (_what, form, body) => {
    expect(createDBBody({ ...NEW_DATABASE, ...form })).toEqual(body);
  });

  it('splits hosts at commas, trimmed, empty parts dropped', () => {
    expect(splitHosts(' localhost, 10.0.0.% ,, %,')).toEqual(['localhost', '10.0.0.%', '%']);
    expect(createUserBody(' ro ', 'pw', '')).toEqual({ name: 'ro', password: 'pw', hosts: [] });
  });

  it('sends ticked privileges in the server order', () => {
    const all = ['SELECT', 'INSERT', 'UPDATE', 'DELETE'];
    expect(orderedPrivileges(all, new Set(['DELETE', 'SELECT', 'GRANT']))).toEqual(['SELECT', 'DELETE']);
  });

  it('formats the monitor figures', () => {
    expect(uptimeText(3 * 86400 + 5 * 3600 + 59)).toBe('3d 5h');
    expect(uptimeText(undefined)).toBe('0d 0h');
    expect(monitorSubtitle({ info: { version: '10.11.6' }, custombuild: { install: 'mariadb', version: '10.11' } })).toBe(
      '10.11.6 · CustomBuild mariadb 10.11',
    );
    expect(queryText('x'.repeat(400))).toHaveLength(300);
    expect(queryText(undefined)).toBe('');
  });
});
