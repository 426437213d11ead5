// Site files: an account adds a redirect and protects its site with a user,
// each through review then apply; both show in their listings and the lines
// land in public_html/.htaccess and the site's password file.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { changedFiles, usePanel } from './fixture.mjs';

const panel = usePanel({ writes: true });

const button = (page, name) => page.getByRole('button', { name, exact: true });

// Reviews `form`, checks the review wrote nothing below `dir` and shows no
// text of `secrets`, applies and waits for the result note; answers the
// paths the apply changed.
async function reviewThenApply(page, form, dir, applyLabel, secrets = []) {
  const before = panel.snapshot(dir);
  await button(form, 'Review').click();
  const review = page.getByRole('region', { name: 'Review' });
  await review.getByText(/^Review: /).waitFor();
  assert.deepEqual(changedFiles(before, panel.snapshot(dir)), [], 'the review writes nothing');
  const shown = await review.innerText();
  for (const s of secrets) assert.ok(!shown.includes(s), `the review shows no ${s}`);
  await button(page, applyLabel).click();
  await page.getByText(/^Done\./).waitFor();
  const changed = changedFiles(before, panel.snapshot(dir));
  await button(page, 'OK').click();
  return changed;
}

panel.test('bob redirects a path and protects his site with a user through review then apply', async ({ page, signInAs, requests }) => {
  const site = panel.file('home', 'bob', 'domains', 'bob.test');
  const htaccess = `${site}/public_html/.htaccess`;
  const htpasswd = `${site}/.htpasswd/public_html/.htpasswd`;
  await signInAs('bob');

  await page.goto('/user/redirects');
  await page.getByText('No redirects on bob.test.').waitFor();
  const redirect = page.getByRole('form', { name: 'Add redirect' });
  await redirect.getByLabel('Local path', { exact: true }).fill('/old');
  await redirect.getByLabel('Destination URL', { exact: true }).fill('https://bob.example/new');
  assert.deepEqual(await reviewThenApply(page, redirect, site, 'Add redirect'), ['public_html/.htaccess']);
  await page.getByRole('row', { name: /\/old\s+https:\/\/bob\.example\/new\s+301/ }).waitFor();

  await page.goto('/user/protected');
  await page.getByText('No protected folders on bob.test.').waitFor();
  const protect = page.getByRole('form', { name: 'Protect a folder' });
  await protect.getByLabel('Prompt', { exact: true }).fill('Members');
  assert.deepEqual(await reviewThenApply(page, protect, site, 'Protect folder'), [
    '.htpasswd/public_html/.htpasswd',
    'public_html/.htaccess',
  ]);
  const row = page.getByRole('row', { name: /^\/\s+Members\s+nobody yet/ });
  await row.waitFor();
  await row.getByRole('button', { name: 'Add user', exact: true }).click();
  const user = page.getByRole('form', { name: 'Add or change a user' });
  await user.getByLabel('User name', { exact: true }).fill('ann');
  await user.getByLabel('Password', { exact: true }).fill('open sesame');
  assert.deepEqual(await reviewThenApply(page, user, site, 'Save user', ['open sesame', '$apr1$']), ['.htpasswd/public_html/.htpasswd']);
  await page.getByRole('row', { name: /^\/\s+Members\s+ann/ }).waitFor();
  assert.equal(await user.getByLabel('Password', { exact: true }).inputValue(), '');

  // The protection block on top, the redirect kept below it.
  assert.deepEqual(fs.readFileSync(htaccess, 'utf8').split('\n'), [
    '# BEGIN protected directory (ZorvikPanel)',
    'AuthType Basic',
    'AuthName "Members"',
    `AuthUserFile ${htpasswd}`,
    'require valid-user',
    '# END protected directory (ZorvikPanel)',
    'Redirect 301 /old https://bob.example/new',
    '',
  ]);
  const lines = fs.readFileSync(htpasswd, 'utf8').split('\n').filter(Boolean);
  assert.equal(lines.length, 1);
  const [name, hash] = lines[0].split(':');
  assert.equal(name, 'ann');
  const salt = hash.split('$')[2];
  const expected = execFileSync('openssl', ['passwd', '-apr1', '-salt', salt, 'open sesame'], { encoding: 'utf8' }).trim();
  assert.equal(hash, expected);

  // Each apply sent exactly what its review was made from.
  const writes = requests.filter((r) => r.method === 'POST' && r.path.startsWith('/api/user/web/bob.test/'));
  assert.deepEqual(
    writes.map((r) => [r.path, r.body]),
    [
      ['/api/user/web/bob.test/redirects?dry_run=1', { from: '/old', to: 'https://bob.example/new', type: '301' }],
      ['/api/user/web/bob.test/redirects', { from: '/old', to: 'https://bob.example/new', type: '301' }],
      ['/api/user/web/bob.test/protected?dry_run=1', { path: '/', name: 'Members' }],
      ['/api/user/web/bob.test/protected', { path: '/', name: 'Members' }],
      ['/api/user/web/bob.test/protected/users?dry_run=1', { path: '/', user: 'ann', password: 'open sesame' }],
      ['/api/user/web/bob.test/protected/users', { path: '/', user: 'ann', password: 'open sesame' }],
    ],
  );
});
