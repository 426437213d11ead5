// WordPress Manager: a throwaway system account (made as root, removed
// afterwards) with one WordPress site opens the site panel and turns debug
// mode on through review then apply. WP-CLI is a fake PHP executable that
// answers as WP-CLI does and records every call; it runs as the account
// through the real runuser. A site whose own administrators set a
// javascript: address shows it as text, never as a link.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { usePanel } from './fixture.mjs';

const FAKE_PHP = `#!/bin/sh
d=$(dirname "$0")
{ id -un; for a in "$@"; do printf '%s\\n' "$a"; done; echo --; } >> "$d/calls.log"
shift 3
path=""
while [ $# -gt 0 ]; do
  case "$1" in
    --path=*) path=\${1#--path=}; shift ;;
    --no-color|--skip-plugins|--skip-themes) shift ;;
    *) break ;;
  esac
done
case "$*" in
  "core version") echo "6.4.2" ;;
  "option get siteurl") if [ -f "$d/siteurl" ]; then cat "$d/siteurl"; else echo "https://$SITE_DOMAIN"; fi ;;
  "core check-update --format=json") echo "Success: WordPress is at the latest version." ;;
  "plugin list"*) echo "Warning: noisy"; echo '[{"name":"akismet","title":"Akismet","status":"active","version":"5.0","update":"none","update_version":""}]' ;;
  "theme list"*) echo '[]' ;;
  "user list"*) echo '[{"ID":1,"user_login":"jane","user_email":"jane@example.com"}]' ;;
  "config get WP_DEBUG") cat "$path/.debug" 2>/dev/null || true ;;
  "config set WP_DEBUG "*) printf '%s\\n' "$4" > "$path/.debug"; echo "Success: Updated the constant 'WP_DEBUG'." ;;
  *) echo "Error: unknown command: $*" >&2; exit 1 ;;
esac
`;

const isRoot = typeof process.getuid === 'function' && process.getuid() === 0;
const tools = ['/usr/sbin/useradd', '/usr/sbin/userdel', '/usr/sbin/runuser'];
const missing = tools.filter((t) => !fs.existsSync(t));

if (!isRoot || missing.length > 0) {
  test('WordPress Manager end to end', { skip: isRoot ? `missing ${missing.join(', ')}` : 'needs root for a throwaway system account' }, () => {});
} else {
  const user = `zwp${process.pid % 100000}`;
  const domain = `${user}.test`;
  let created = false;
  let fakeDir = '';
  let site = '';

  const panel = usePanel({
    writes: true,
    prepare: (server) => {
      const home = server.file('home', user);
      site = path.join(home, 'domains', domain, 'public_html');
      fakeDir = path.join(server.dir, 'fake');
      // The account must reach the fake and its home.
      fs.chmodSync(server.dir, 0o755);
      fs.chmodSync(server.demo, 0o755);
      fs.mkdirSync(fakeDir, { mode: 0o777 });
      fs.chmodSync(fakeDir, 0o777);
      fs.writeFileSync(path.join(fakeDir, 'php'), FAKE_PHP.replace('$SITE_DOMAIN', domain), { mode: 0o755 });
      fs.writeFileSync(path.join(fakeDir, 'wp-cli.phar'), '');
      fs.writeFileSync(path.join(fakeDir, 'calls.log'), '', { mode: 0o666 });
      fs.chmodSync(path.join(fakeDir, 'calls.log'), 0o666);

      execFileSync('/usr/sbin/useradd', ['-M', '-U', '-d', home, '-s', '/bin/sh', user]);
      created = true;
      fs.mkdirSync(site, { recursive: true });
      fs.writeFileSync(path.join(site, 'wp-config.php'), '<?php\n');
      fs.mkdirSync(path.join(site, 'wp-includes'));
      fs.writeFileSync(path.join(site, 'wp-includes', 'version.php'), "<?php\n$wp_version = '6.4.2';\n");
      execFileSync('/bin/chown', ['-R', `${user}:${user}`, home]);
      fs.chmodSync(server.file('home'), 0o755);

      const data = server.userDir(user);
      fs.mkdirSync(data, { recursive: true });
      fs.writeFileSync(
        path.join(data, 'user.conf'),
        `creator=admin\ndomain=${domain}\nemail=owner@${domain}\nusername=${user}\nusertype=user\n`,
        { mode: 0o600 },
      );
      fs.writeFileSync(path.join(data, 'domains.list'), `${domain}\n`, { mode: 0o600 });
      fs.appendFileSync(
        server.customPath,
        `wp_php_bin=${path.join(fakeDir, 'php')}\nwp_cli_bin=${path.join(fakeDir, 'wp-cli.phar')}\n`,
      );
    },
  });

  after(() => {
    if (created) execFileSync('/usr/sbin/userdel', [user]);
  });

  const button = (page, name) => page.getByRole('button', { name, exact: true });

  // The administrator acts as the throwaway account (it has no panel password).
  async function actAsAccount(page, signInAs) {
    await signInAs('admin');
    const status = await page.evaluate(async (name) => {
      const state = await (await fetch('/api/session/state')).json();
      const r = await fetch('/api/session/login-as/switch', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': state.session.csrf },
        body: JSON.stringify({ username: name }),
      });
      return r.status;
    }, user);
    assert.equal(status, 200);
  }

  panel.test('opens a site of WP-CLI and turns debug mode on as the account', async ({ page, signInAs, requests }) => {
    await actAsAccount(page, signInAs);

    await page.goto('/user/wordpress');
    const row = page.getByRole('row', { name: new RegExp(`${domain}.*6\\.4\\.2`) });
    await row.waitFor();
    assert.match(await row.innerText(), new RegExp(`~/domains/${domain.replace('.', '\\.')}/public_html`));
    await row.getByRole('button', { name: /^Manage/ }).click();

    await page.getByText('WordPress 6.4.2').waitFor();
    await page.getByText('up to date').waitFor();
    await page.getByRole('link', { name: `https://${domain}/wp-admin/` }).waitFor();
    await page.getByText('Akismet').waitFor();
    const facts = page.locator('.ui-facts');
    await facts.getByText(/Debug mode\s*off/).waitFor();

    fs.writeFileSync(path.join(fakeDir, 'calls.log'), '');
    await button(page, 'turn on').click();
    await page.getByText('Review: WordPress: debug-on').waitFor();
    await page.getByText('wp config set WP_DEBUG true --raw --type=constant').waitFor();
    // The review ran nothing.
    assert.equal(fs.readFileSync(path.join(fakeDir, 'calls.log'), 'utf8'), '');

    await button(page, 'Run').click();
    await page.getByText(/^Done\./).waitFor();
    await facts.getByText(/Debug mode\s*on/).waitFor();
    await button(page, 'turn off').waitFor();

    // WP-CLI ran as the account with the action's exact command line.
    const calls = fs
      .readFileSync(path.join(fakeDir, 'calls.log'), 'utf8')
      .split('--\n')
      .filter(Boolean)
      .map((c) => c.trimEnd().split('\n'));
    const set = calls.find((c) => c.includes('set'));
    assert.deepEqual(set, [
      user,
      '-d',
      'memory_limit=512M',
      path.join(fakeDir, 'wp-cli.phar'),
      `--path=${site}`,
      '--no-color',
      'config',
      'set',
      'WP_DEBUG',
      'true',
      '--raw',
      '--type=constant',
    ]);
    assert.ok(calls.every((c) => c[0] === user), 'every WP-CLI call runs as the account');
    assert.equal(fs.readFileSync(path.join(site, '.debug'), 'utf8'), 'true\n');

    const actions = requests.filter((r) => r.path.startsWith('/api/user/wordpress/site/action'));
    const body = { path: site, action: 'debug-on', name: '' };
    assert.deepEqual(
      actions.map((r) => [r.path, r.body]),
      [
        ['/api/user/wordpress/site/action?dry_run=1', body],
        ['/api/user/wordpress/site/action', body],
      ],
    );
  });

  panel.test('shows a siteurl that is no web address as text, not as a link', async ({ page, signInAs }) => {
    const evil = 'javascript:alert(document.domain)';
    fs.writeFileSync(path.join(fakeDir, 'siteurl'), evil + '\n', { mode: 0o644 });
    try {
      await actAsAccount(page, signInAs);

      await page.goto('/user/wordpress');
      await page.getByRole('row', { name: new RegExp(domain) }).getByRole('button', { name: /^Manage/ }).click();
      const site = page.locator('.ui-facts dd').first();
      await site.getByText(evil, { exact: true }).waitFor();
      await site.getByText(`${evil}/wp-admin/`, { exact: true }).waitFor();
      // The route passed the address through; the page made no link of it.
      assert.equal(await page.locator('a[href^="javascript:" i]').count(), 0);
      assert.equal(await site.locator('a').count(), 0);
    } finally {
      fs.rmSync(path.join(fakeDir, 'siteurl'), { force: true });
    }
  });
}
