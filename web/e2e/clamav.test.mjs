// ClamAV and CustomBuild: bob scans his home, the report lists the infected
// test file, and "Quarantine 1" through review then apply moves it out of the
// way; the administrator changes a CustomBuild option and reads its note.
//
// The scanner is the real clamscan with a signature database of its own (the
// MD5 of the test file), through a wrapper named by clamscan_bin. The demo
// accounts are not system users, so a stand-in that drops "-u USER --" and
// runs the rest stands in for runuser; the route tests run the real runuser
// as a throwaway account. CustomBuild's build script is a fake whose `set`
// rewrites options.conf in its working directory.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { usePanel } from './fixture.mjs';

const SAMPLE = 'zorvik clamav e2e sample\n';
const HAVE_CLAMSCAN = fs.existsSync('/usr/bin/clamscan');

const panel = usePanel({
  writes: true,
  prepare: (server) => {
    const md5 = crypto.createHash('md5').update(SAMPLE).digest('hex');
    const hdb = path.join(server.dir, 'test.hdb');
    fs.writeFileSync(hdb, `${md5}:${SAMPLE.length}:Zorvik.E2E\n`);
    const wrapper = path.join(server.dir, 'clamscan');
    fs.writeFileSync(wrapper, `#!/bin/sh\nexec /usr/bin/clamscan --database=${hdb} "$@"\n`, { mode: 0o755 });
    const runuser = path.join(server.dir, 'runuser');
    fs.writeFileSync(runuser, '#!/bin/sh\n[ "$1" = -u ] && [ "$3" = -- ] || exit 2\nshift 3\nexec "$@"\n', {
      mode: 0o755,
    });
    const pub = server.file('home', 'bob', 'domains', 'bob.test', 'public_html');
    fs.mkdirSync(pub, { recursive: true });
    fs.writeFileSync(path.join(pub, 'shell.php'), SAMPLE);
    fs.writeFileSync(path.join(pub, 'index.html'), '<p>clean</p>\n');
    const build = path.join(server.dir, 'build');
    fs.writeFileSync(
      build,
      [
        '#!/bin/bash',
        'case "$1" in',
        'set)',
        '  awk -v k="$2" -v v="$3" -F= \'$1==k {print k"="v; next} {print}\' options.conf > options.new',
        '  mv options.new options.conf; echo "$2 set to $3" ;;',
        'esac',
        '',
      ].join('\n'),
      { mode: 0o755 },
    );
    fs.appendFileSync(
      server.customPath,
      `clamscan_bin=${wrapper}\nclamdscan_bin=\nrunuser_bin=${runuser}\nclamav_default=on\nbuild_bin=${build}\n`,
    );
  },
});

const button = (page, name) => page.getByRole('button', { name, exact: true });

panel.test(
  'bob scans his home and quarantines the infected file through review then apply',
  { skip: HAVE_CLAMSCAN ? false : 'clamscan is not installed' },
  async ({ page, signInAs, server }) => {
    await signInAs('bob');
    await page.goto('/user/clamav');
    await page.getByRole('heading', { name: 'ClamAV', exact: true }).waitFor();
    await page.getByText('No scans yet.').waitFor();
    await button(page, 'Scan').click();
    await page.getByText('Review: Scan').waitFor();
    await button(page, 'Start scan').click();

    const report = page.getByRole('region', { name: 'Report' });
    const file = '~/domains/bob.test/public_html/shell.php';
    await report.getByText(file).waitFor({ timeout: 30000 });
    await report.getByText('infected', { exact: true }).waitFor();
    assert.equal(await report.getByText('index.html').count(), 0);

    await button(page, 'Select all open').click();
    await button(page, 'Quarantine 1').click();
    await page.getByText('Review: Quarantine 1 file(s)').waitFor();
    await button(page, 'Apply').click();
    await report.getByText('Done').waitFor();
    await report.getByRole('button', { name: 'OK', exact: true }).click();
    await report.getByRole('row', { name: /shell\.php/ }).getByText('quarantined').waitFor();

    const pub = server.file('home', 'bob', 'domains', 'bob.test', 'public_html');
    assert.equal(fs.existsSync(path.join(pub, 'shell.php')), false);
    assert.equal(fs.existsSync(path.join(pub, 'index.html')), true);
    const stamps = fs.readdirSync(server.file('home', 'bob', '.zorvik-quarantine'));
    assert.equal(stamps.length, 1);
    const moved = server.file('home', 'bob', '.zorvik-quarantine', stamps[0], 'domains', 'bob.test', 'public_html', 'shell.php');
    assert.equal(fs.statSync(moved).mode & 0o777, 0);
  },
);

panel.test('the administrator changes a CustomBuild option and reads its note', async ({ page, signInAs, server }) => {
  await signInAs('admin');
  await page.goto('/admin/custombuild');
  await page.getByRole('heading', { name: 'CustomBuild', exact: true }).waitFor();
  await page.getByRole('tab', { name: 'Options' }).click();
  await page.getByLabel('webserver', { exact: true }).selectOption('nginx');
  await page.getByText('was apache').waitFor();
  await button(page, 'Review 1 change(s)').click();
  await page.getByText('Review: Change CustomBuild options').waitFor();
  await button(page, 'Apply 1 option change(s) with ./build set').click();
  await page.getByText('webserver=nginx: webserver set to nginx').waitFor();
  const options = fs.readFileSync(server.file('directadmin', 'custombuild', 'options.conf'), 'utf8');
  assert.match(options, /^webserver=nginx$/m);
});
