// Walks every screen of a level in the browser: the list comes from the app's
// own registry (loaded from the sources through Vite's module loader), so a
// screen added there is walked without a change here.
//
//   const screens = await screenList();          // { admin: [...], ... }
//   await walkLevel(page, 'admin', screens.admin, async (address) => { ... });
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export const LEVELS = ['admin', 'reseller', 'user'];
// The demo login that walks each level.
export const LOGIN = { admin: 'admin', reseller: 'resel', user: 'alice' };

// Values for an address's ":param" segments when no walked screen links to a
// screen of that pattern (a detail screen whose list is empty in the demo).
const FALLBACK = {
  admin: { name: 'bob', ip: '192.0.2.10', domain: 'bob.test', id: '1' },
  reseller: { name: 'bob', id: '1' },
  user: { domain: 'alice.test', id: '1' },
};

let listPromise = null;

// The screens of every level, in address-tree order, as { path, title }, with
// the level's dashboard (path '') first.
export function screenList() {
  listPromise ??= (async () => {
    const { createServer } = await import('vite');
    // The terminal's widget library looks for `self` when it loads.
    globalThis.self ??= globalThis;
    const vite = await createServer({
      root: webDir,
      logLevel: 'error',
      appType: 'custom',
      server: { middlewareMode: true, hmr: false, ws: false },
      optimizeDeps: { noDiscovery: true, include: [] },
      ssr: { noExternal: [/^@xterm\//] },
    });
    try {
      const registry = await vite.ssrLoadModule('/src/modules/registry.ts');
      const out = {};
      for (const level of LEVELS) {
        out[level] = [
          { path: '', title: 'Dashboard' },
          ...registry.screensOf(level).map((s) => ({ path: s.path, title: s.title })),
        ];
        assert.ok(out[level].length > 5, `the registry lists the ${level} screens`);
      }
      return out;
    } finally {
      await vite.close();
    }
  })();
  return listPromise;
}

const patternRe = (pattern) =>
  new RegExp('^' + pattern.split('/').map((s) => (s.startsWith(':') ? '[^/]+' : s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'))).join('/') + '$');

// Requests to the API in flight, per page.
const inFlight = new WeakMap();
function track(page) {
  if (inFlight.has(page)) return inFlight.get(page);
  const live = new Set();
  const isApi = (r) => new URL(r.url()).pathname.startsWith('/api/');
  page.on('request', (r) => isApi(r) && live.add(r));
  page.on('requestfinished', (r) => live.delete(r));
  page.on('requestfailed', (r) => live.delete(r));
  inFlight.set(page, live);
  return live;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until the screen has drawn: the shell's main area is there, no
// "Loading…" shows, and no request to the API has been in flight for 300 ms
// (a screen that keeps polling is given up on after 4 s).
export async function settle(page) {
  const live = track(page);
  const noLoading = () =>
    page.waitForFunction(() => !document.body.innerText.includes('Loading…'), null, { timeout: 15000 });
  await page.locator('main').first().waitFor();
  await noLoading();
  const deadline = Date.now() + 4000;
  let quietSince = Date.now();
  while (Date.now() < deadline) {
    if (live.size) quietSince = Date.now();
    else if (Date.now() - quietSince >= 300) break;
    await sleep(50);
  }
  await noLoading();
}

// Opens every screen of `level` in turn (the page must be signed in with the
// level's login) and calls visit(address, screen) once each has settled.
// Screens with ":param" segments come after the plain ones, at the first
// address a walked screen linked to, else at the fallback values.
export async function walkLevel(page, level, screens, visit) {
  track(page);
  const seen = new Set();
  const plain = screens.filter((s) => !s.path.includes(':'));
  const detail = screens.filter((s) => s.path.includes(':'));
  const open = async (address, screen) => {
    await page.goto(address);
    await settle(page);
    for (const href of await page.$$eval('a[href^="/"]', (as) => as.map((a) => a.getAttribute('href')))) {
      seen.add(href.split(/[?#]/)[0]);
    }
    await visit(address, screen);
  };
  for (const s of plain) await open(s.path ? `/${level}/${s.path}` : `/${level}`, s);
  for (const s of detail) {
    const re = patternRe(`/${level}/${s.path}`);
    let address = [...seen].find((h) => re.test(h));
    if (!address) {
      address = `/${level}/` + s.path.split('/').map((seg) => {
        if (!seg.startsWith(':')) return seg;
        const v = FALLBACK[level][seg.slice(1)];
        assert.ok(v, `no demo value for ${seg} of /${level}/${s.path}`);
        return encodeURIComponent(v);
      }).join('/');
    }
    await open(address, s);
  }
}
