// The sandbox of `make run` (demo-tree.sh --sandbox, writes on): the
// state-changing routes of every level applied through the API, then proof
// that nothing outside the demo tree changed and no host program ran. Every
// command an apply or a task ran is a stand-in of demo/bin, or one of the
// tools that change only the paths they are given, all of them inside the
// demo; the stand-ins' call log shows what the screens asked of the host.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { usePanel } from './fixture.mjs';

// The tools the change sets name by their own path; each only touches the
// paths of its arguments.
const PATH_TOOLS = new Set(['/bin/mkdir', '/bin/chown', '/bin/chmod', '/bin/rm', '/bin/ln', '/bin/mv', '/bin/cp']);

// What a real run would have changed on the host, narrowed to what this
// walk names (other tests add system users of their own meanwhile): the
// account lines of alice and dave, their crontabs, homes and zone files,
// DirectAdmin's tree, the panel's installed files and the unit folder.
const NAMES = ['alice', 'dave'];
const HOST_PLACES = [
  '/var/spool/cron/crontabs/alice',
  '/var/spool/cron/crontabs/dave',
  '/etc/bind/alice.test.db',
  '/var/named/alice.test.db',
  '/etc/virtual/alice.test',
  '/home/alice',
  '/home/dave',
  '/usr/local/directadmin',
  '/usr/local/zorvik',
  '/etc/systemd/system',
];

function fingerprint(p) {
  let st;
  try {
    st = fs.lstatSync(p);
  } catch {
    return 'missing';
  }
  if (st.isDirectory()) return `dir ${st.mtimeMs} ${fs.readdirSync(p).sort().join(',')}`;
  return `file ${st.size} ${createHash('sha256').update(fs.readFileSync(p)).digest('hex')}`;
}
function accountLines() {
  const out = [];
  for (const db of ['/etc/passwd', '/etc/group', '/etc/shadow']) {
    for (const line of fs.readFileSync(db, 'utf8').split('\n')) {
      if (NAMES.includes(line.split(':')[0])) out.push(`${db}: ${line}`);
    }
  }
  return out;
}
const hostState = () => ({ places: new Map(HOST_PLACES.map((p) => [p, fingerprint(p)])), accounts: accountLines() });

const panel = usePanel({ sandbox: true, writes: true });

// Applies `body` at `p`: the dry run first, then the same request.
async function apply(client, p, body) {
  const sep = p.includes('?') ? '&' : '?';
  const preview = await client.post(`${p}${sep}dry_run=1`, body);
  assert.equal(preview.dry_run, true, p);
  return client.post(p, body);
}

// Every command line of an apply result runs a stand-in or a path tool whose
// absolute arguments lie in the demo tree.
function checkCommands(lines, demo, where) {
  for (const line of lines) {
    const [exe, ...args] = line.split(' ');
    if (exe.startsWith(demo + '/bin/')) continue;
    assert.ok(PATH_TOOLS.has(exe), `${where}: ${line} runs a host program`);
    for (const a of args) {
      if (a.startsWith('/')) assert.ok(a.startsWith(demo + '/'), `${where}: ${line} reaches outside the demo`);
    }
  }
}

// The tasks of the processor, once none waits.
async function settledTasks(admin) {
  for (let i = 0; i < 100; i++) {
    const t = await admin.get('/api/admin/tasks');
    if (t.pending.length === 0) return t;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('tasks still pending');
}

panel.test('every level writes inside the demo only, through stand-ins', async () => {
  const demo = panel.demo;
  const host = hostState();
  const alice = await panel.api('alice');
  const resel = await panel.api('resel');
  const admin = await panel.api('admin');
  const results = [];
  const ok = async (client, p, body) => {
    const reply = await apply(client, p, body);
    assert.equal(reply.ok, true, p);
    results.push([p, reply]);
    return reply;
  };

  // A user: DNS, mail, files, cron.
  await ok(alice, '/api/user/dns/alice.test/records', { type: 'A', name: 'demo', value: '192.0.2.50', ttl: 3600 });
  await ok(alice, '/api/user/email/alice.test/accounts', { name: 'info', password: 'Xy7-quiet-Horse', quota_mb: 100 });
  await ok(alice, '/api/user/email/alice.test/forwarders', { name: 'sales', destinations: ['info@alice.test'] });
  await ok(alice, '/api/user/cron/jobs', { minute: '5', hour: '*', day: '*', month: '*', weekday: '*', command: 'echo hi' });
  const written = await alice.post('/api/filemanager-actions/write', {
    path: '/domains/alice.test/public_html/hello.txt',
    content: 'hello\n',
  });
  assert.equal(written.ok, true);
  // A change that queues a web-server rewrite is refused whole, and says why.
  const subdomain = await apply(alice, '/api/user/domains/alice.test/subdomains', { name: 'wiki' }).catch((e) => e);
  assert.equal(subdomain.status, 500);
  assert.match(subdomain.body.error.message, /rewrite\/httpd: not handled by ZorvikPanel's task processor yet$/);
  assert.ok(!fs.existsSync(path.join(demo, 'home', 'alice', 'domains', 'alice.test', 'public_html', 'wiki')));

  // A reseller: an account from a package is refused whole the same way.
  const before = fs.readFileSync(panel.userDir('resel', 'users.list'), 'utf8');
  const created = await apply(resel, '/api/reseller/users', {
    username: 'dave',
    email: 'dave@dave.test',
    password: 'Xy7-quiet-Horse',
    domain: 'dave.test',
    ip: '192.0.2.20',
    package: 'starter',
    notify: false,
  }).catch((e) => e);
  assert.equal(created.status, 500);
  assert.match(created.body.error.message, /not handled by ZorvikPanel's task processor yet$/);
  assert.equal(fs.readFileSync(panel.userDir('resel', 'users.list'), 'utf8'), before);
  assert.ok(!fs.existsSync(panel.userDir('dave')));

  // The administrator: services, packages, reboot, processes.
  await ok(admin, '/api/admin/services/exim/monitor', { monitored: false });
  const restarted = await admin.post('/api/admin/services/exim/restart', {});
  assert.equal(restarted.status.active, 'active');
  const stopped = await admin.post('/api/admin/services/dovecot/stop', {});
  assert.equal(stopped.status.active, 'inactive');
  const packages = await admin.get('/api/admin/system-packages');
  assert.deepEqual(packages.packages.map((p) => p.name), ['curl', 'openssl', 'tzdata']);
  const update = await admin.post('/api/admin/system-packages/update', {});
  assert.ok(update.job.command.startsWith(demo + '/bin/apt '));
  await ok(admin, '/api/admin/reboot', { confirm: 'server.example.test' });
  const kill = await admin.post(`/api/admin/processes/${process.pid}/kill`, {}).catch((e) => e);
  assert.equal(kill.status, 403);
  assert.match(kill.body.error.message, /^not in the demo: pid \d+ /);

  // What the tasks did, and what every apply and task ran.
  const tasks = await settledTasks(admin);
  assert.deepEqual(tasks.failed, []);
  assert.ok(tasks.recent.some((t) => t.ok && t.task.includes('name=demo')));
  assert.match(fs.readFileSync(path.join(demo, 'var', 'named', 'alice.test.db'), 'utf8'), /^demo\t3600\tIN\tA\t192\.0\.2\.50$/m);
  for (const [p, reply] of results) checkCommands(reply.result?.commands ?? [], demo, p);
  for (const t of tasks.recent) checkCommands(t.commands ?? [], demo, t.task);

  // On disk, inside the demo.
  const home = path.join(demo, 'home', 'alice');
  assert.equal(fs.statSync(path.join(home, 'domains', 'alice.test', 'public_html', 'hello.txt')).uid, fs.statSync(home).uid);
  assert.ok(fs.existsSync(path.join(home, 'imap', 'alice.test', 'info', 'Maildir')));
  assert.match(fs.readFileSync(path.join(demo, 'etc', 'virtual', 'alice.test', 'aliases'), 'utf8'), /^sales: info@alice\.test$/m);
  assert.match(fs.readFileSync(path.join(demo, 'var', 'spool', 'cron', 'crontabs', 'alice'), 'utf8'), /^5 \* \* \* \* echo hi$/m);
  assert.match(fs.readFileSync(panel.file('directadmin', 'data', 'admin', 'services.status'), 'utf8'), /^exim=OFF$/m);

  // The stand-ins were asked, and only they.
  const calls = fs.readFileSync(path.join(demo, 'log', 'programs.log'), 'utf8').split('\n').filter(Boolean);
  for (const want of [
    'rndc reload alice.test',
    'crontab -u alice -',
    'systemctl --no-pager restart exim',
    'systemctl --no-pager stop dovecot',
    'apt list --upgradable',
    'shutdown -r +1 Reboot requested via ZorvikPanel by admin',
  ]) {
    assert.ok(calls.includes(want), `${want} not among the stand-in calls:\n${calls.join('\n')}`);
  }
  const standins = new Set(fs.readdirSync(path.join(demo, 'bin')));
  for (const c of calls) assert.ok(standins.has(c.split(' ')[0]), c);

  // And the host is as it was.
  assert.deepEqual(hostState(), host);
});
