// Mail extras: bob creates an autoresponder through review and apply and
// sees it listed; the administrator freezes a queued message of a fake exim
// (a script that keeps which messages are frozen and records its calls) and
// sees the message marked frozen.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { changedFiles, usePanel } from './fixture.mjs';

const FAKE_EXIM = `#!/bin/sh
d="$(dirname "$0")"
printf '%s\\n' "$*" >> "$d/exim-calls"
case "$1" in
  -bp)
    for id in 1xhc9y-0003in-0Y 1xhcAB-00000000ABC-0Abc; do
      mark=""
      grep -qx "$id" "$d/frozen" 2>/dev/null && mark=" *** frozen ***"
      printf ' 5m  1.1K %s <sender@example.com>%s\\n          postmaster@bob.test\\n\\n' "$id" "$mark"
    done ;;
  -Mf)
    shift
    for id in "$@"; do echo "$id" >> "$d/frozen"; echo "Message $id is now frozen"; done ;;
  -Mvh|-Mvb|-Mvl) echo "$1 of $2" ;;
  *) echo "unexpected $1" >&2; exit 1 ;;
esac
`;

const panel = usePanel({
  writes: true,
  prepare: (server) => {
    const exim = path.join(server.dir, 'exim', 'exim');
    fs.mkdirSync(path.dirname(exim), { recursive: true });
    fs.writeFileSync(exim, FAKE_EXIM, { mode: 0o755 });
    server.writeCustom(true, { exim_bin: exim });
  },
});

const button = (scope, name) => scope.getByRole('button', { name, exact: true });

panel.test('bob creates an autoresponder through review then apply and sees its row', async ({ page, signInAs, requests }) => {
  const mailDir = panel.file('etc', 'virtual', 'bob.test');
  await signInAs('bob');
  await page.goto('/user/autoresponders');
  await page.getByText('No autoresponders on bob.test.').waitFor();

  const form = page.getByRole('form', { name: 'Autoresponder' });
  await form.getByLabel('Name', { exact: true }).fill(' Info ');
  await form.getByLabel('Subject', { exact: true }).fill('Out of office');
  await form.getByLabel('Message', { exact: true }).fill('Back on Monday.');
  const before = panel.snapshot(mailDir);
  await button(form, 'Review').click();
  await page.getByText('Review: ').waitFor();
  assert.deepEqual(changedFiles(before, panel.snapshot(mailDir)), [], 'the review writes nothing');
  await button(page, 'Create autoresponder').click();
  await page.getByText(/^Done\./).waitFor();

  const row = page.getByRole('row', { name: /info@bob\.test/ });
  await row.waitFor();
  assert.match(await row.innerText(), /Out of office\s+—\s+text, iso-8859-1/);
  await page.getByText(/^1 of .* · replies are sent once per sender within the interval$/).waitFor();
  const read = (...parts) => fs.readFileSync(path.join(mailDir, ...parts), 'utf8');
  assert.match(read('autoresponder.conf'), /^info: $/m);
  assert.equal(read('reply', 'info.msg'), 'Back on Monday.\n');
  assert.equal(read('reply', 'info.subject'), 'Out of office\n');

  const body = {
    name: 'info',
    cc: '',
    subject: 'Out of office',
    message: 'Back on Monday.',
    content_type: 'text/plain',
    charset: 'iso-8859-1',
    once_time: '',
  };
  const writes = requests.filter((r) => r.method === 'POST' && r.path.startsWith('/api/user/email/')).map((r) => [r.path, r.body]);
  assert.deepEqual(writes, [
    ['/api/user/email/bob.test/autoresponders?dry_run=1', body],
    ['/api/user/email/bob.test/autoresponders', body],
  ]);
});

panel.test('the administrator freezes a queued message and sees it marked frozen', async ({ page, signInAs }) => {
  const calls = path.join(panel.dir, 'exim', 'exim-calls');
  await signInAs('admin');
  await page.goto('/admin/mail-queue');
  await page.getByText('2 message(s) waiting · 0 frozen').waitFor();
  const row = page.getByRole('row', { name: /1xhcAB-00000000ABC-0Abc/ });
  assert.equal(await row.getByText('frozen', { exact: true }).count(), 0);

  await row.getByLabel('Select 1xhcAB-00000000ABC-0Abc').check();
  await button(page, 'Freeze').click();
  const review = page.getByRole('region', { name: 'Review' });
  await review.getByText('Review: Mail queue: freeze').waitFor();
  assert.match(await review.innerText(), /exim -Mf 1xhcAB-00000000ABC-0Abc/);
  assert.doesNotMatch(fs.readFileSync(calls, 'utf8'), /-Mf/, 'the review runs no action');
  await button(review, 'Apply').click();
  await page.getByText(/^Done\./).waitFor();

  await row.getByText('frozen', { exact: true }).waitFor();
  await page.getByText('2 message(s) waiting · 1 frozen').waitFor();
  assert.equal(await page.getByRole('row', { name: /1xhc9y-0003in-0Y/ }).getByText('frozen', { exact: true }).count(), 0);
  assert.deepEqual(
    fs.readFileSync(calls, 'utf8').split('\n').filter((l) => l !== '-bp' && l !== ''),
    ['-Mf 1xhcAB-00000000ABC-0Abc'],
  );

  // The message panel shows what exim prints for it.
  await button(page, '1xhcAB-00000000ABC-0Abc').click();
  await page.getByRole('heading', { name: 'Message 1xhcAB-00000000ABC-0Abc' }).waitFor();
  await page.getByText('-Mvb of 1xhcAB-00000000ABC-0Abc').waitFor();
});
