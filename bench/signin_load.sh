#!/bin/sh
# The sign-in page's load over a slow link: headless Chromium (Debian's, driven
# by the browser tests' playwright-core) opens /login of the built server with
# the DevTools network throttling at RATE bit/s each way and LATENCY ms, a
# fresh context (empty cache) per load, until the "Sign in" button shows:
# with the browser's own Accept-Encoding (brotli), and with "gzip" alone. The
# reference in the same run is the same load with "Accept-Encoding: identity"
# (the files sent as they are, as before the server compressed them); rounds
# alternate between the three. Prints, per way, the median seconds to the
# button and to the load event and the bytes on the wire, the ratio of the
# browser's own load to the reference against its target, and exits 1 when
# it is missed.
#
# Usage: bench/signin_load.sh [path/to/zorvik]
#   (default: build/run/bin/zorvik, built there as Release when missing)
# Environment: RATE (bit/s, default 1600000), LATENCY (ms added each way,
# default 40), ROUNDS (default 5), TARGET (highest ratio of the browser's own
# load to the identity one, default 0.5).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/run/bin/zorvik}
RATE=${RATE:-1600000}
LATENCY=${LATENCY:-40}
ROUNDS=${ROUNDS:-5}
TARGET=${TARGET:-0.5}

command -v chromium >/dev/null 2>&1 || { echo "chromium is not on PATH (scripts/install-deps.sh installs it)" >&2; exit 1; }
[ -d "$ROOT/web/node_modules/playwright-core" ] || { echo "no web/node_modules: build the panel once (it runs npm ci)" >&2; exit 1; }

. "$ROOT/bench/lib.sh"

"$ROOT/scripts/demo-tree.sh" "$WORK/demo" >/dev/null
start_panel alice

# Resolved from web/, where the browser tests' packages are.
cd "$ROOT/web"
node --input-type=module - "$BASE" "$RATE" "$LATENCY" "$ROUNDS" "$TARGET" <<'JS'
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

const [base, rate, latency, rounds, target] = process.argv.slice(2);
const chromiumPath = (process.env.PATH || '')
  .split(path.delimiter)
  .map((d) => path.join(d, 'chromium'))
  .find((p) => fs.existsSync(p));
const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

// One load: seconds to the button and to the load event, bytes received
// (headers and bodies, as sent), and the script's Content-Encoding.
async function load(acceptEncoding) {
  const context = await browser.newContext(
    acceptEncoding ? { extraHTTPHeaders: { 'Accept-Encoding': acceptEncoding } } : {},
  );
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false,
    latency: Number(latency),
    downloadThroughput: Number(rate) / 8,
    uploadThroughput: Number(rate) / 8,
  });
  let bytes = 0;
  let scriptCoding = '?';
  cdp.on('Network.loadingFinished', (e) => (bytes += e.encodedDataLength));
  cdp.on('Network.responseReceived', (e) => {
    if (e.response.url.endsWith('.js')) {
      const h = Object.fromEntries(Object.entries(e.response.headers).map(([k, v]) => [k.toLowerCase(), v]));
      scriptCoding = h['content-encoding'] || 'identity';
    }
  });
  const start = Date.now();
  await page.goto(`${base}/login`, { waitUntil: 'load', timeout: 120000 });
  const loaded = (Date.now() - start) / 1000;
  await page.getByRole('button', { name: 'Sign in', exact: true }).waitFor({ timeout: 120000 });
  const shown = (Date.now() - start) / 1000;
  await context.close();
  return { shown, loaded, bytes, scriptCoding };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
// Label, Accept-Encoding sent ("" for the browser's own).
const ways = [
  ['identity (reference)', 'identity'],
  ['gzip', 'gzip'],
  ['browser default', ''],
];
const runs = Object.fromEntries(ways.map(([label]) => [label, []]));
for (let r = 0; r < Number(rounds); r++) {
  for (const [label, accept] of ways) runs[label].push(await load(accept));
}
await browser.close();

console.log(`sign-in page at ${Number(rate) / 1e6} Mbit/s, ${latency} ms latency, ${rounds} rounds (median)`);
console.log(`${'run'.padEnd(26)} ${'button s'.padStart(9)} ${'load s'.padStart(9)} ${'bytes'.padStart(9)}  script`);
for (const [label, list] of Object.entries(runs)) {
  console.log(
    `${label.padEnd(26)} ${median(list.map((x) => x.shown)).toFixed(2).padStart(9)} ` +
      `${median(list.map((x) => x.loaded)).toFixed(2).padStart(9)} ` +
      `${String(median(list.map((x) => x.bytes))).padStart(9)}  ${list[0].scriptCoding}`,
  );
}
const button = (label) => median(runs[label].map((x) => x.shown));
const ratio = button('browser default') / button('identity (reference)');
const ok = ratio <= Number(target);
console.log(`ratio browser default/identity (button): ${ratio.toFixed(2)} (target <= ${Number(target).toFixed(2)})${ok ? '' : '  MISSED'}`);
for (const [way, list] of Object.entries(runs)) {
  console.log(`per-round button s ${way}: ${list.map((x) => x.shown.toFixed(2)).join(' ')}`);
}
process.exit(ok ? 0 : 1);
JS
