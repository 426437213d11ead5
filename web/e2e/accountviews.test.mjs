// Account views and statistics: the administrator finds bob in Show all users
// and reads his monthly history; bob picks a past month in his bandwidth
// breakdown. The history files are written into the demo tree; nothing is
// written by the panel.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { changedFiles, usePanel } from './fixture.mjs';

const panel = usePanel({
  prepare: (server) => {
    const bob = (...p) => server.userDir('bob', ...p);
    fs.writeFileSync(bob('user.history'), '2024-09=bandwidth=2048&quota=300&inode=4000\n2024-10=bandwidth=1024&quota=310&inode=4580\n');
    fs.mkdirSync(bob('history'), { recursive: true });
    fs.writeFileSync(
      bob('history', '2024-10.log'),
      '2024-10-02=http=4096&http_ul=100&email=1024&email_count=2&da=10&total=5230\n' +
        '2024-10-01=http=2048&total=2048\n' +
        'total=http=6144&http_ul=100&email=1024&email_count=2&da=10&total=7278\n',
    );
    // A name that is no month is not offered.
    fs.writeFileSync(bob('history', 'notes.log'), '');
    fs.writeFileSync(bob('bandwidth.tally.cache'), 'today=http=1000&total=1000\ntotal=http=1000&total=1000\n');
  },
});

panel.test('the administrator filters all users for bob and opens his history', async ({ page, signInAs, requests }) => {
  const before = panel.snapshot();
  await signInAs('admin');
  await page.getByRole('link', { name: 'Show all users', exact: true }).click();
  await page.getByRole('heading', { name: 'Show all users' }).waitFor();
  await page.getByText('5 of 5', { exact: true }).waitFor();
  await page.getByLabel('Filter', { exact: true }).fill('bob');
  await page.getByText('1 of 5', { exact: true }).waitFor();
  const rows = page.locator('tbody tr');
  assert.equal(await rows.count(), 1);
  assert.match(await rows.first().innerText(), /bob\s+bob\.test\s+user\s+starter\s+resel\s+192\.0\.2\.20/);

  await page.getByRole('link', { name: 'bob', exact: true }).click();
  await page.waitForURL('**/admin/users/bob');
  await page.getByRole('heading', { name: 'bob', exact: true }).waitFor();
  await page.getByText(/^user · bob\.test · created by resel on /).waitFor();
  assert.equal(await page.getByRole('link', { name: 'Manage', exact: true }).getAttribute('href'), '/admin/users/bob/manage');
  await page.getByRole('tab', { name: 'History', exact: true }).click();
  const months = page.getByRole('tabpanel').locator('tbody tr');
  await months.first().waitFor();
  assert.deepEqual(
    (await months.allInnerTexts()).map((t) => t.split('\t').map((c) => c.trim())),
    [
      ['2024-10', '1 GB', '310 MB', '4,580'],
      ['2024-09', '2 GB', '300 MB', '4,000'],
    ],
  );
  assert.ok(requests.some((r) => r.method === 'GET' && r.path === '/api/admin/users/bob'));
  assert.deepEqual(changedFiles(before, panel.snapshot()), [], 'viewing writes nothing');
});

panel.test('bob picks a past month in his bandwidth breakdown', async ({ page, signInAs, requests }) => {
  await signInAs('bob');
  await page.getByRole('link', { name: 'Bandwidth breakdown', exact: true }).click();
  await page.getByRole('heading', { name: 'Bandwidth breakdown' }).waitFor();
  const month = page.getByLabel('Month', { exact: true });
  assert.deepEqual(await month.locator('option').allInnerTexts(), ['Current month', '2024-10']);
  await page.locator('tbody tr').first().waitFor();
  assert.equal(await page.locator('tbody tr').count(), 1);

  await month.selectOption('2024-10');
  await page.getByText('2024-10 · 7 KB', { exact: true }).waitFor();
  const days = page.locator('tbody tr');
  assert.deepEqual(
    (await days.allInnerTexts()).map((t) => t.split('\t').map((c) => c.trim())[0]),
    ['2024-10-01', '2024-10-02'],
  );
  assert.match(await days.nth(1).innerText(), /1 KB \(2\)/);
  assert.match(await page.locator('tfoot').innerText(), /^Total\s+7 KB\s+6 KB\s+100 B/);
  assert.ok(requests.some((r) => r.path === '/api/user/bandwidth-breakdown?month=2024-10'));
});
