// File manager: alice lists her home, uploads a file, edits and saves it,
// moves it to the trash through review then apply, and finds it in the
// trash. The demo accounts are no system users, so their commands run
// through a stand-in for runuser that drops "-u user --" (the real one is
// exercised by the C++ tests with throwaway accounts); as root the panel
// acts with the development ids, which own alice's home here.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { changedFiles, usePanel } from './fixture.mjs';

const DEV_UID = 1016;
const DEV_GID = 1017;

const panel = usePanel({
  writes: true,
  prepare: (server) => {
    const fake = path.join(server.dir, 'runuser');
    fs.writeFileSync(fake, '#!/bin/sh\n[ "$1" = "-u" ] && shift 2\n[ "$1" = "--" ] && shift\nexec "$@"\n', { mode: 0o755 });
    fs.appendFileSync(server.customPath, `runuser_bin=${fake}\n`);
    if (process.getuid?.() === 0) {
      for (const dir of [server.dir, server.demo, path.join(server.demo, 'home')]) fs.chmodSync(dir, 0o755);
      const chownAll = (p) => {
        fs.lchownSync(p, DEV_UID, DEV_GID);
        if (fs.lstatSync(p).isDirectory()) for (const n of fs.readdirSync(p)) chownAll(path.join(p, n));
      };
      chownAll(path.join(server.demo, 'home', 'alice'));
    }
  },
});

const button = (scope, name) => scope.getByRole('button', { name, exact: true });

panel.test('alice uploads, edits, trashes through review and finds the file in the trash', async ({ page, signInAs, requests }) => {
  const home = panel.file('home', 'alice');
  await signInAs('alice');
  await page.goto('/user/files');
  await page.getByText('Home directory of alice').waitFor();
  await page.getByRole('row', { name: /public_html\s+link/ }).waitFor();
  await page.getByRole('row', { name: /Maildir/ }).waitFor();

  // Upload one file into the home.
  await page.getByLabel(/^Upload files \(max 10\.0 MB each\)$/).setInputFiles({
    name: 'hello.txt',
    mimeType: 'text/plain',
    buffer: Buffer.from('first line\n'),
  });
  await page.getByText('Uploaded 1 file(s)').waitFor();
  const row = page.getByRole('row', { name: /hello\.txt/ });
  await row.waitFor();
  const file = path.join(home, 'hello.txt');
  assert.equal(fs.readFileSync(file, 'utf8'), 'first line\n');
  if (process.getuid?.() === 0) assert.equal(fs.statSync(file).uid, DEV_UID, 'the upload belongs to the account');

  // Edit and save it.
  await button(row, 'hello.txt').click();
  await page.getByText('Editing /hello.txt').waitFor();
  await page.getByLabel('Content', { exact: true }).fill('first line\nsecond line\n');
  await page.getByText('unsaved').waitFor();
  await button(page, 'Save').click();
  await page.getByText('Saved', { exact: true }).waitFor();
  assert.equal(fs.readFileSync(file, 'utf8'), 'first line\nsecond line\n');
  await button(page, 'OK').click();
  await button(page, 'Close').click();

  // Trash it: the review writes nothing, the confirmation moves it.
  await page.getByLabel('Select hello.txt', { exact: true }).check();
  const before = panel.snapshot(home);
  await button(page, 'Trash').click();
  const review = page.getByRole('region', { name: 'Review' });
  await review.getByText('Review: Move 1 item(s) to trash').waitFor();
  assert.match(await review.innerText(), /\/bin\/mv -- .*\/home\/alice\/hello\.txt .*\/home\/alice\/\.trash\/\d{8}T\d{6}Z\/hello\.txt/);
  assert.deepEqual(changedFiles(before, panel.snapshot(home)), [], 'the review writes nothing');
  await button(page, 'Confirm').click();
  await page.getByText(/^Done\./).waitFor();
  await page.getByRole('row', { name: /hello\.txt/ }).waitFor({ state: 'detached' });
  assert.equal(fs.existsSync(file), false);
  const stamps = fs.readdirSync(path.join(home, '.trash'));
  assert.equal(stamps.length, 1);
  assert.equal(fs.readFileSync(path.join(home, '.trash', stamps[0], 'hello.txt'), 'utf8'), 'first line\nsecond line\n');

  // Find it in the trash.
  await page.getByLabel('hidden files', { exact: true }).check();
  await button(page.getByRole('row', { name: /\.trash/ }), '.trash').click();
  await button(page, stamps[0]).click();
  await page.getByRole('row', { name: /hello\.txt/ }).waitFor();

  const posts = requests.filter((r) => r.method === 'POST' && r.path.startsWith('/api/filemanager-actions/')).map((r) => r.path);
  assert.deepEqual(posts, [
    '/api/filemanager-actions/upload',
    '/api/filemanager-actions/write',
    '/api/filemanager-actions/trash?dry_run=1',
    '/api/filemanager-actions/trash',
  ]);
});
