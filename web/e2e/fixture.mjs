// The browser-test harness: a demo tree in a fresh temporary directory, the
// built `zorvik serve --dev` on a free loopback port, and Debian's chromium
// driven by playwright-core, one fresh browser context per test.
//
//   const panel = usePanel({ writes: true, custom: { default_skin: 'classic' } });
//   panel.test('signs in', async ({ page, signInAs }) => { ... });
//
// usePanel registers before/after hooks of the current file (or describe
// block): the server starts once and is stopped by its pid afterwards, with
// its temporary directory removed. panel.test fails a test on any console
// error (except the browser's own line for an HTTP error status the app
// handled), any uncaught exception in the page and any Content Security
// Policy violation, and checks the CSRF header rules on every API request the
// page made.
//
// Environment: ZORVIK_BIN (default ../build/test/bin/zorvik from web/),
// ZORVIK_SOURCE_DIR (default the repository holding this file),
// ZORVIK_SHOTS_DIR (default ../build/test/screenshots), ZORVIK_E2E_KEEP=1
// keeps the temporary directories for a look afterwards.
import { spawn, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, test as nodeTest } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const webDir = path.resolve(here, '..');

export const sourceDir = path.resolve(process.env.ZORVIK_SOURCE_DIR || path.join(webDir, '..'));
export const zorvikBin = path.resolve(
  webDir,
  process.env.ZORVIK_BIN || path.join('..', 'build', 'test', 'bin', 'zorvik'),
);
export const shotsDir = path.resolve(
  webDir,
  process.env.ZORVIK_SHOTS_DIR || path.join('..', 'build', 'test', 'screenshots'),
);

// The demo accounts and the password each one signs in with.
export const ACCOUNTS = ['admin', 'resel', 'alice', 'bob', 'carol'];
export const passwordOf = (user) => `pw-${user}-7Kq2`;

// The line Chromium logs by itself for every reply with an error status; the
// app handles those replies, so the line is no fault.
const HTTP_STATUS_LINE = /^Failed to load resource: the server responded with a status of \d+/;

// ---------------------------------------------------------------- browser ----

let browserPromise = null;

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    const p = path.join(dir, name);
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch {}
  }
  return null;
}

// One browser per test file, shared by all its contexts.
export function browser() {
  if (!browserPromise) {
    const executablePath = findOnPath('chromium');
    if (!executablePath) throw new Error('chromium is not on PATH (scripts/install-deps.sh installs it)');
    browserPromise = chromium.launch({
      executablePath,
      headless: true,
      args: [
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
      ],
    });
  }
  return browserPromise;
}

after(async () => {
  if (browserPromise) {
    const b = await browserPromise.catch(() => null);
    browserPromise = null;
    await b?.close();
  }
});

// ----------------------------------------------------------------- server ----

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Servers still running, stopped by pid (and their directories removed)
// should the test process end without their after hooks, for instance on
// an interrupt.
const live = new Set();
function killLive() {
  for (const s of live) {
    try {
      process.kill(s.proc.pid, 'SIGKILL');
    } catch {}
    if (s.dir && !process.env.ZORVIK_E2E_KEEP) fs.rmSync(s.dir, { recursive: true, force: true });
  }
  live.clear();
}
process.on('exit', killLive);
for (const sig of ['SIGINT', 'SIGTERM']) {
  process.once(sig, () => {
    killLive();
    process.kill(process.pid, sig);
  });
}

// A running `zorvik serve --dev` on its own demo tree.
export class Server {
  constructor() {
    this.dir = '';
    this.demo = '';
    this.url = '';
    this.proc = null;
    this.log = '';
    this.exit = null;
  }

  get daRoot() {
    return path.join(this.demo, 'directadmin');
  }
  get customPath() {
    return path.join(this.demo, 'zorvik', 'custom', 'zorvik.conf');
  }
  // Forgets every login's stored preferences (skin, collapsed categories).
  resetPrefs() {
    fs.rmSync(path.join(this.demo, 'zorvik', 'state', 'prefs'), { recursive: true, force: true });
  }

  // A path inside the demo tree.
  file(...parts) {
    return path.join(this.demo, ...parts);
  }
  // The data directory of an account.
  userDir(user, ...parts) {
    return path.join(this.daRoot, 'data', 'users', user, ...parts);
  }

  // Starts the server. `writes` true or false writes "writes=on" or
  // "writes=off" into the custom file, `custom` adds key=value lines after
  // it, `trustProxy` makes the server take the client address from
  // X-Forwarded-For (so each browser context can count as its own address for
  // the brute-force guard). `prepare(server)` runs after the demo tree is
  // written and before the server starts, to edit files of the tree.
  // `sandbox` writes the tree as `make run` does (demo-tree.sh --sandbox:
  // the panel's own task processor; writes still follow `writes`).
  async start({ writes = false, custom = {}, trustProxy = false, prepare, sandbox = false } = {}) {
    if (!fs.existsSync(zorvikBin)) {
      throw new Error(`zorvik not built: ${zorvikBin} (set ZORVIK_BIN or build the zorvik target)`);
    }
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvik-e2e-'));
    this.demo = path.join(this.dir, 'demo');
    // The demo accounts' identity must reach the homes, as in a checkout.
    if (sandbox) fs.chmodSync(this.dir, 0o711);
    const treeArgs = sandbox ? ['--sandbox', this.demo] : [this.demo];
    execFileSync('sh', [path.join(sourceDir, 'scripts', 'demo-tree.sh'), ...treeArgs], { stdio: 'pipe' });
    this.baseCustom = fs.readFileSync(this.customPath, 'utf8');
    this.writeCustom(writes, custom);
    if (prepare) await prepare(this);

    const dev = ACCOUNTS.map((u) => `${u}:${passwordOf(u)}`).join(',');
    for (let attempt = 0; ; attempt++) {
      const port = await freePort();
      const args = [
        'serve',
        '--da-root', this.daRoot,
        '--custom', this.customPath,
        '--listen', `127.0.0.1:${port}`,
        '--log-dir', '-',
        '--dev', dev,
      ];
      if (trustProxy) args.push('--trust-proxy');
      this.log = '';
      this.exit = null;
      const proc = spawn(zorvikBin, args, { stdio: ['ignore', 'pipe', 'pipe'] });
      this.proc = proc;
      live.add(this);
      const keep = (chunk) => {
        this.log += chunk.toString();
        if (this.log.length > 200000) this.log = this.log.slice(-100000);
      };
      proc.stdout.on('data', keep);
      proc.stderr.on('data', keep);
      this.exited = new Promise((resolve) =>
        proc.on('exit', (code, signal) => {
          this.exit = { code, signal };
          resolve(this.exit);
        }),
      );
      this.url = `http://127.0.0.1:${port}`;
      if (await this.waitReady()) return this;
      // The port went to someone else between the probe and the bind: retry.
      if (this.exit && attempt < 3 && /address already in use|bind/i.test(this.log)) continue;
      await this.stop();
      throw new Error(`zorvik did not come up on ${this.url}:\n${this.log.slice(-4000)}`);
    }
  }

  writeCustom(writes, custom = {}) {
    const lines = [`writes=${writes ? 'on' : 'off'}`];
    for (const [k, v] of Object.entries(custom)) lines.push(`${k}=${v}`);
    fs.writeFileSync(this.customPath, this.baseCustom + lines.join('\n') + '\n');
  }

  // Rewrites the custom file's own lines (writes on or off, extra keys) and
  // reloads the configuration with SIGHUP, waiting until the server says so.
  async reconfigure({ writes = false, custom = {} } = {}) {
    this.writeCustom(writes, custom);
    const seen = (this.log.match(/configuration reloaded/g) || []).length;
    process.kill(this.proc.pid, 'SIGHUP');
    const deadline = Date.now() + 10000;
    while ((this.log.match(/configuration reloaded/g) || []).length <= seen) {
      if (Date.now() > deadline || this.exit) throw new Error(`reload not confirmed:\n${this.log.slice(-2000)}`);
      await sleep(20);
    }
  }

  // Changes key=value lines of an account's user.conf in place (for feature
  // flags a test needs off or on).
  setUserConf(user, changes) {
    const file = this.userDir(user, 'user.conf');
    const kv = new Map(
      fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => [l.split('=')[0], l.slice(l.indexOf('=') + 1)]),
    );
    for (const [k, v] of Object.entries(changes)) kv.set(k, v);
    const text = [...kv.keys()].sort().map((k) => `${k}=${kv.get(k)}`).join('\n') + '\n';
    fs.writeFileSync(file, text, { mode: 0o600 });
  }

  // Polls /api/version until it answers 200, the process ends or 20 s pass.
  async waitReady() {
    const deadline = Date.now() + 20000;
    while (Date.now() < deadline) {
      if (this.exit) return false;
      try {
        const r = await fetch(`${this.url}/api/version`);
        if (r.ok) {
          this.version = (await r.json()).version;
          return true;
        }
      } catch {}
      await sleep(50);
    }
    return false;
  }

  // Stops the server by its pid (SIGTERM, SIGKILL after 10 s) and removes the
  // temporary directory. Returns the exit status.
  async stop() {
    const proc = this.proc;
    this.proc = null;
    live.delete(this);
    if (proc && !this.exit) {
      process.kill(proc.pid, 'SIGTERM');
      const t = setTimeout(() => {
        if (!this.exit) process.kill(proc.pid, 'SIGKILL');
      }, 10000);
      await this.exited;
      clearTimeout(t);
    }
    if (this.dir && !process.env.ZORVIK_E2E_KEEP) fs.rmSync(this.dir, { recursive: true, force: true });
    return this.exit;
  }

  // A signed-in API client for setting things up without the browser.
  async api(user, password = passwordOf(user), { ip } = {}) {
    const c = new ApiClient(this.url, ip);
    await c.signIn(user, password);
    return c;
  }

  // Hash of every file below `dir` (default the DirectAdmin tree), by path
  // relative to it: compare two snapshots to see what was written.
  snapshot(dir = this.daRoot) {
    const out = new Map();
    const walk = (d) => {
      for (const e of fs.readdirSync(d, { withFileTypes: true })) {
        const p = path.join(d, e.name);
        if (e.isDirectory()) walk(p);
        else if (e.isFile()) out.set(path.relative(dir, p), createHash('sha256').update(fs.readFileSync(p)).digest('hex'));
        else if (e.isSymbolicLink()) out.set(path.relative(dir, p), 'link:' + fs.readlinkSync(p));
      }
    };
    walk(dir);
    return out;
  }
}

// The paths that differ between two snapshots (added, removed or changed).
export function changedFiles(before, after) {
  const out = [];
  for (const [p, h] of after) if (before.get(p) !== h) out.push(p);
  for (const p of before.keys()) if (!after.has(p)) out.push(p);
  return out.sort();
}

// A minimal cookie-and-CSRF client of the JSON API.
export class ApiClient {
  constructor(base, ip) {
    this.base = base;
    this.ip = ip;
    this.cookie = '';
    this.csrf = '';
  }
  async request(method, p, body) {
    const headers = { Accept: 'application/json' };
    if (this.cookie) headers.Cookie = this.cookie;
    if (this.ip) headers['X-Forwarded-For'] = this.ip;
    if (method !== 'GET') {
      headers['Content-Type'] = 'application/json';
      if (this.csrf) headers['X-CSRF-Token'] = this.csrf;
    }
    const r = await fetch(this.base + p, {
      method,
      headers,
      body: method === 'GET' ? undefined : JSON.stringify(body ?? {}),
    });
    const set = r.headers.getSetCookie?.() ?? [];
    for (const c of set) {
      const pair = c.split(';')[0];
      const name = pair.split('=')[0];
      const rest = this.cookie
        .split('; ')
        .filter((x) => x && x.split('=')[0] !== name);
      this.cookie = [...rest, pair].join('; ');
    }
    const text = await r.text();
    let json = null;
    try {
      json = text ? JSON.parse(text) : null;
    } catch {}
    if (json && typeof json.csrf === 'string' && json.csrf) this.csrf = json.csrf;
    if (!r.ok) {
      const e = new Error(`${method} ${p}: ${r.status} ${text}`);
      e.status = r.status;
      e.body = json;
      throw e;
    }
    return json;
  }
  get(p) {
    return this.request('GET', p);
  }
  post(p, body) {
    return this.request('POST', p, body);
  }
  async signIn(user, password, otp) {
    const reply = await this.post('/api/login', otp ? { username: user, password, otp } : { username: user, password });
    if (!reply?.mfa_required) {
      const state = await this.get('/api/session/state');
      this.csrf = state.session.csrf;
    }
    return reply;
  }
}

// ------------------------------------------------------------------- TOTP ----

// The six-digit code of `secret` (base32) for the 30-second step `step`
// (default the current one), from oathtool.
export function totp(secret, step = Math.floor(Date.now() / 1000 / 30)) {
  const at = new Date(step * 30 * 1000 + 1000).toISOString().replace(/\.\d+Z$/, 'Z');
  return execFileSync('oathtool', ['--totp', '-b', '-N', at, secret], { encoding: 'utf8' }).trim();
}

// The server accepts the codes of the previous, the current and the next
// step, each step once per account and only after the last one it took. A
// code for a step not used before for `user`: the current step, else the
// next one; throws when both are taken (sign in with a code at most twice
// per half minute per account).
const usedSteps = new Map();
export function freshCode(user, secret) {
  const now = Math.floor(Date.now() / 1000 / 30);
  const last = usedSteps.get(user) ?? -Infinity;
  const step = last < now ? now : last + 1;
  if (step > now + 1) throw new Error(`no unused two-step code left for ${user} in this half minute`);
  usedSteps.set(user, step);
  return totp(secret, step);
}

// Sets up and enables two-step sign-in for `user` through the API (writes must
// be on). Returns the secret, the otpauth URI and the scratch codes.
export async function enableTwoStep(server, user) {
  const c = await server.api(user);
  const { secret, uri } = await c.post('/api/multi-factor-auth/otp/generate-secret', {});
  const reply = await c.post('/api/multi-factor-auth/enable', {
    secret,
    code: totp(secret),
    password: passwordOf(user),
  });
  return { secret, uri, scratch: reply.scratch_codes };
}

// ------------------------------------------------------------------ pages ----

let ipCounter = 0;

// A fresh browser context and page on `server`, with the fault recorders.
// `width`/`height` set the window; `allowConsole` lists extra patterns of
// console errors the test expects (for instance a request it aborts).
export async function openPage(server, { width = 1280, height = 900, allowConsole = [], ip } = {}) {
  const b = await browser();
  const extraHTTPHeaders = {};
  const clientIP = ip ?? (server.trustProxy ? `198.51.100.${(++ipCounter % 250) + 1}` : undefined);
  if (clientIP) extraHTTPHeaders['X-Forwarded-For'] = clientIP;
  const context = await b.newContext({
    viewport: { width, height },
    baseURL: server.url,
    extraHTTPHeaders,
    serviceWorkers: 'block',
  });
  // Short waits: a screen that does not show within seconds is a fault.
  context.setDefaultTimeout(8000);
  context.setDefaultNavigationTimeout(15000);
  const faults = [];
  const requests = [];
  await context.exposeBinding('__zorvikCspViolation', (_src, v) => {
    faults.push(`CSP violation: ${v.directive} blocked ${v.blocked} (${v.source})`);
  });
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__zorvikCspViolation({
        directive: e.violatedDirective,
        blocked: e.blockedURI,
        source: `${e.sourceFile || ''}:${e.lineNumber || 0}`,
      });
    });
  });
  const page = await context.newPage();
  page.on('console', (msg) => {
    const text = msg.text();
    if (/Content Security Policy/i.test(text)) {
      faults.push(`CSP console message: ${text}`);
      return;
    }
    if (msg.type() !== 'error') return;
    if (HTTP_STATUS_LINE.test(text)) return;
    if (allowConsole.some((re) => re.test(text))) return;
    faults.push(`console error: ${text}`);
  });
  page.on('pageerror', (err) => faults.push(`uncaught exception: ${err.stack || err.message}`));
  context.on('request', (req) => {
    const u = new URL(req.url());
    if (u.origin !== server.url || !u.pathname.startsWith('/api/')) return;
    let body;
    const data = req.postData();
    if (data !== null) {
      try {
        body = JSON.parse(data);
      } catch {
        body = data;
      }
    }
    // allHeaders() rejects once the context is closed; a request still in
    // flight when the test ends then keeps the headers known so far.
    const headers = req.allHeaders().catch(() => req.headers());
    requests.push({ method: req.method(), path: u.pathname + u.search, headers, body });
  });
  return { context, page, faults, requests, clientIP };
}

// Fails on the faults a page recorded and on a broken rule of the API
// client: every POST to the API other than the sign-in itself carries a
// non-empty X-CSRF-Token, no GET carries one, and every POST sends a JSON
// object ("{}" when there is nothing to send), except the direct uploads,
// which are multipart/form-data.
export async function checkPage({ faults, requests }) {
  assert.deepEqual(faults, [], 'the page logged faults');
  const broken = [];
  for (const r of requests) {
    const h = await r.headers;
    const token = h['x-csrf-token'];
    if (r.method === 'GET' && token !== undefined) broken.push(`GET ${r.path} carries X-CSRF-Token`);
    if (r.method === 'POST' && r.path.split('?')[0] !== '/api/login' && !token) {
      broken.push(`POST ${r.path} has no X-CSRF-Token`);
    }
    if (r.method === 'POST' && !/^multipart\/form-data;/.test(h['content-type'] || '')) {
      if (!/^application\/json/.test(h['content-type'] || '')) broken.push(`POST ${r.path} is not sent as JSON`);
      if (r.body === null || typeof r.body !== 'object' || Array.isArray(r.body)) {
        broken.push(`POST ${r.path} body is ${JSON.stringify(r.body)}, not an object`);
      }
    }
  }
  assert.deepEqual(broken, [], 'CSRF header rules');
}

// Signs in through the sign-in screen and waits until the shell shows (the
// address leaves /login and a menu is there). `otp` (a code, or a function
// giving one) answers the code step.
export async function signInAs(page, user, password = passwordOf(user), { otp } = {}) {
  if (page.url() === 'about:blank' || new URL(page.url()).pathname !== '/login') await page.goto('/login');
  await page.getByLabel('Username', { exact: true }).fill(user);
  await page.getByLabel('Password', { exact: true }).fill(password);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  if (otp !== undefined) {
    const code = typeof otp === 'function' ? otp() : otp;
    await page.getByLabel('Enter the 6-digit code from your authenticator app').fill(code);
    await page.getByRole('button', { name: 'Verify', exact: true }).click();
  }
  await page.waitForURL((u) => u.pathname !== '/login');
  await page.locator('nav').first().waitFor({ state: 'attached' });
}

// Chooses a skin with the shell's skin selector (the zorvik skin keeps it in
// the top bar, the classic one in the profile menu), waits for the saved
// preference and for the other shell. Nothing happens when it is in use.
export async function chooseSkin(page, skin) {
  const labels = { zorvik: 'ZorvikPanel skin', classic: 'Classic (Evolution-style)' };
  let select = page.getByLabel('Skin', { exact: true }).locator('visible=true');
  if (!(await select.count())) {
    await page.locator('[aria-haspopup="true"]').locator('visible=true').first().click();
    await select.first().waitFor();
  }
  if ((await select.first().inputValue()) === skin) {
    await page.keyboard.press('Escape');
    return;
  }
  const saved = page.waitForResponse((r) => r.url().endsWith('/api/prefs') && r.request().method() === 'POST');
  await select.first().selectOption({ label: labels[skin] });
  assert.equal((await saved).status(), 200);
  // The classic shell has a menu button (shown on narrow windows only).
  const classicMark = page.getByRole('button', { name: 'Menu', exact: true, includeHidden: true });
  await (skin === 'classic' ? classicMark.waitFor({ state: 'attached' }) : classicMark.waitFor({ state: 'detached' }));
}

// Saves a screenshot of the window (of the whole page with fullPage) as
// <ZORVIK_SHOTS_DIR>/<name>.png.
export async function screenshot(page, name, { fullPage = false } = {}) {
  fs.mkdirSync(shotsDir, { recursive: true });
  const file = path.join(shotsDir, `${name}.png`);
  await page.screenshot({ path: file, fullPage });
  return file;
}

// ------------------------------------------------------------------ hooks ----

// One server for the enclosing file or describe block (options of
// Server.start, plus `setup(server)`, run once it answers, for API set-up;
// use it rather than a before hook of one's own, which Node 20 may run at
// the same time as this one).
// The returned handle
// has the Server's members once the before hook ran, and `test(name, [opts],
// fn)`, which runs fn({ page, context, server, requests, signInAs,
// chooseSkin, screenshot }) in a fresh context and then checks the page.
export function usePanel(options = {}) {
  const server = new Server();
  server.trustProxy = !!options.trustProxy;
  before(async () => {
    await server.start(options);
    if (options.setup) await options.setup(server);
  });
  after(async () => {
    const exit = await server.stop();
    if (exit && exit.code !== 0 && exit.signal !== 'SIGTERM') {
      throw new Error(`zorvik exited with ${JSON.stringify(exit)}:\n${server.log.slice(-4000)}`);
    }
  });
  server.test = (name, opts, fn) => {
    if (typeof opts === 'function') [opts, fn] = [{}, opts];
    const { width, height, allowConsole, ip, keepPrefs, ...testOpts } = opts;
    return nodeTest(name, testOpts, async (t) => {
      // Every test starts from the default skin unless it asks otherwise.
      if (!keepPrefs) server.resetPrefs();
      const p = await openPage(server, { width, height, allowConsole, ip });
      try {
        await fn({
          t,
          ...p,
          server,
          signInAs: (user, password, o) => signInAs(p.page, user, password, o),
          chooseSkin: (skin) => chooseSkin(p.page, skin),
          screenshot: (n, o) => screenshot(p.page, n, o),
        });
        await checkPage(p);
      } catch (e) {
        if (process.env.ZORVIK_E2E_DEBUG) {
          await screenshot(p.page, `failed-${name.replace(/[^a-z0-9]+/gi, '-')}`).catch(() => {});
        }
        throw e;
      } finally {
        await p.context.close();
      }
    });
  };
  return server;
}

// ---------------------------------------------------------------- QR code ----

// Decodes the QR code shown by `locator` (an <img> or an inline <svg>): the
// page draws it on a canvas with a white quiet zone, jsQR reads the pixels.
// Returns the text, or null when nothing decodes.
export async function decodeQr(locator) {
  const { default: jsQR } = await import('jsqr');
  const { width, height, data } = await locator.evaluate(async (el) => {
    let src;
    if (el instanceof HTMLImageElement) {
      src = el.currentSrc || el.src;
    } else {
      const svg = el instanceof SVGSVGElement ? el : el.querySelector('svg');
      src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(new XMLSerializer().serializeToString(svg));
    }
    const img = new Image();
    img.src = src;
    await img.decode();
    const size = 400;
    const pad = 40;
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = size + 2 * pad;
    const g = canvas.getContext('2d');
    g.fillStyle = '#fff';
    g.fillRect(0, 0, canvas.width, canvas.height);
    g.imageSmoothingEnabled = false;
    g.drawImage(img, pad, pad, size, size);
    const pixels = g.getImageData(0, 0, canvas.width, canvas.height).data;
    let bin = '';
    for (let i = 0; i < pixels.length; i += 0x8000) bin += String.fromCharCode(...pixels.subarray(i, i + 0x8000));
    return { width: canvas.width, height: canvas.height, data: btoa(bin) };
  });
  const pixels = new Uint8ClampedArray(Buffer.from(data, 'base64'));
  return jsQR(pixels, width, height)?.data ?? null;
}
