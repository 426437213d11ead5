import { CustomBuildScreen } from './CustomBuild';
import { choiceLabel, choicesFor, filterSections, subtitle, updateTarget } from './custombuildLogic';
import { button, buttons, click, field, getCalls, gets, mount, postCalls, posts, root, settle, useScreenRoot } from '../../test-utils';

vi.mock('../databases/DBEnginePanel', () => ({ DBEnginePanel: () => <p>database engine panel</p> }));

useScreenRoot({ session: () => ({ session: { writes_enabled: true } }), jobPanel: true });

const state = (extra = {}) => ({
  dir: '/usr/local/directadmin/custombuild',
  custombuild: '2.0.1',
  script_present: true,
  stack: { webserver: 'nginx', php: [{ release: '8.3' }, { release: '8.2' }], mysql_inst: 'mariadb', mysql: '10.11' },
  running_job: null,
  versions: [
    { software: 'PHP 8.3', installed: '8.3.1', latest: '8.3.4', up_to_date: false, note: '(8.3.1 to 8.3.4)' },
    { software: 'dovecot', installed: '2.3', latest: '2.3', up_to_date: true },
  ],
  versions_raw: 'raw text',
  versions_at: '0001-01-01T00:00:00Z',
  targets: ['all', 'php', 'mysql', 'set', 'options', 'versions', 'exim'],
  sections: [
    { name: 'PHP', options: [{ key: 'php1_release', value: '8.3' }, { key: 'secure_php', value: 'yes' }] },
    { name: 'MySQL', options: [{ key: 'mysql_inst', value: 'mariadb' }, { key: 'mariadb', value: '10.11' }] },
  ],
  choices: { php1_release: ['no', '8.1', '8.2', '8.3'], mariadb: ['10.6', '10.11'], mysql_inst: ['mysql', 'mariadb', 'no'] },
  verdicts: { php1_release: { '8.1': { ok: false, message: 'not a valid setting', at: 't', source: 'probe' }, '8.2': { ok: true, at: 't', source: 'probe' } } },
  probeable: ['mysql', 'mariadb', 'php1_release'],
  choices_source: { versions_txt: true, entries: 4 },
  license_note: 'Versions and features are exactly what the build script offers.',
  ...extra,
});

describe('CustomBuild logic', () => {
  it('maps software to update targets and marks choices', () => {
    const targets = ['php', 'mysql', 'pureftpd'];
    expect(updateTarget('PHP 8.3', targets)).toBe('php');
    expect(updateTarget('MariaDB', targets)).toBe('mysql');
    expect(updateTarget('Pure-FTPd', targets)).toBe('pureftpd');
    expect(updateTarget('exim', targets)).toBeNull();
    expect(choiceLabel('8.2', { ok: true, at: '', source: 'probe' })).toBe('8.2 ✓');
    expect(choiceLabel('8.1', { ok: false, at: '', source: 'probe' })).toBe('8.1 — refused by CustomBuild');
    expect(choicesFor('x', '1', {})).toBeNull();
    expect(choicesFor('mariadb', '11.4', { mariadb: ['10.6'] })).toEqual(['10.6', '11.4']);
    expect(filterSections(state().sections, 'PHP1').map((s) => s.name)).toEqual(['PHP']);
    expect(subtitle(state() as any)).toBe('/usr/local/directadmin/custombuild · CustomBuild 2.0.1 · nginx · PHP 8.3/8.2 · mariadb 10.11');
  });
});

describe('CustomBuild screen', () => {
  it('lists versions with update buttons and starts a build through review', async () => {
    gets['/api/custombuild'] = state();
    await mount(<CustomBuildScreen />);
    expect(root.textContent).not.toContain('checked ');
    const rows = [...root.querySelectorAll('tbody tr')].map((r) => r.textContent);
    expect(rows).toEqual(['PHP 8.38.3.18.3.4update available (8.3.1 to 8.3.4)Update (php)', 'dovecot2.32.3up to date']);
    posts['/api/custombuild/run?dry_run=1'] = () => ({ dry_run: true, title: 'CustomBuild: build php d', changes: [{ kind: 'command', target: './build php d' }] });
    posts['/api/custombuild/run'] = () => ({ ok: true, job: { id: 'j9' } });
    await click('Update (php)');
    expect(postCalls[0]).toEqual(['/api/custombuild/run?dry_run=1', { target: 'php', deps: true }]);
    await click('Start build');
    expect(root.textContent).toContain('job log j9');
    expect(root.textContent).toContain('Versions and features are exactly what the build script offers.');
  });

  it('checks the versions once by itself when none are known', async () => {
    gets['/api/custombuild'] = state({ versions: null });
    gets['/api/custombuild/versions?refresh=1'] = { versions: [], raw: '', at: '2026-01-01T00:00:00Z' };
    await mount(<CustomBuildScreen />);
    await settle();
    expect(getCalls.filter((c) => c.startsWith('/api/custombuild/versions')).length).toBe(1);
    expect(root.textContent).toContain('checked 2026-01-01T00:00:00Z');
    expect(root.textContent).toContain('No version information parsed yet. Run a check.');
    expect(root.textContent).not.toContain('not installed');
  });

  it('says plainly that CustomBuild is not installed, runs nothing and offers no action', async () => {
    gets['/api/custombuild'] = state({ versions: null, script_present: false });
    await mount(<CustomBuildScreen />);
    await settle();
    expect(root.querySelector('[role=alert]')!.textContent).toBe(
      'The build script was not found in /usr/local/directadmin/custombuild. CustomBuild is not installed or the ' +
        'directory is different; set custombuild_dir in the ZorvikPanel settings.',
    );
    const disabled = (names: string[]) =>
      names.forEach((n) => {
        expect(buttons(n).length, n).toBeGreaterThan(0);
        expect(buttons(n).every((b) => b.disabled), n).toBe(true);
      });
    disabled(['Check versions (./build versions)', 'Fetch latest version list (./build update)', 'Update all outdated (./build all d)']);
    await click('Options');
    disabled(['Check with CustomBuild', 'Review 0 change(s)']);
    await click('Build');
    disabled(['Run', 'Start']);
    await settle(() => (root.querySelector('form[aria-label="Any target"]') as HTMLFormElement).requestSubmit());
    expect(getCalls).toEqual(['/api/custombuild']);
    expect(postCalls).toEqual([]);
  });

  it('offers no update of an outdated row while the script is missing', async () => {
    gets['/api/custombuild'] = state({ script_present: false });
    await mount(<CustomBuildScreen />);
    expect(button('Update (php)').disabled).toBe(true);
  });

  it('edits options with the verdict marks and applies them with ./build set', async () => {
    gets['/api/custombuild'] = state();
    await mount(<CustomBuildScreen />);
    await click('Options');
    const php = field('php1_release') as unknown as HTMLSelectElement;
    const labels = [...php.options].map((o) => `${o.text}${o.disabled ? ' (disabled)' : ''}`);
    expect(labels).toEqual(['no', '8.1 — refused by CustomBuild (disabled)', '8.2 ✓', '8.3']);
    expect(root.textContent).toContain("The marks are this server's answers from CustomBuild.");
    expect(root.textContent).toContain('database engine panel');
    await settle(() => {
      php.value = '8.2';
      php.dispatchEvent(new Event('change'));
    });
    expect(root.textContent).toContain('was 8.3');
    posts['/api/custombuild/options?dry_run=1'] = () => ({ dry_run: true, title: 'Change CustomBuild options', changes: [{ kind: 'command', target: './build set php1_release 8.2' }] });
    posts['/api/custombuild/options'] = () => ({ ok: true, results: [{ option: 'php1_release', value: '8.2', ok: true, output: 'php1_release set to 8.2' }] });
    await click('Review 1 change(s)');
    expect(postCalls[0]).toEqual(['/api/custombuild/options?dry_run=1', { set: { php1_release: '8.2' } }]);
    await click('Apply 1 option change(s) with ./build set');
    expect(root.textContent).toContain('php1_release=8.2: php1_release set to 8.2');
    expect(button('Review 0 change(s)').disabled).toBe(true);
  });

  it('asks CustomBuild about a probeable option and shows its answers', async () => {
    gets['/api/custombuild'] = state();
    await mount(<CustomBuildScreen />);
    await click('Options');
    posts['/api/custombuild/options/probe?dry_run=1'] = () => ({ dry_run: true, title: 'Ask', changes: [{ kind: 'file', target: 'options.conf' }] });
    posts['/api/custombuild/options/probe'] = () => ({ ok: true, option: 'php1_release', current: '8.3', results: [{ value: '8.1', ok: false, output: 'no' }] });
    await click('Check with CustomBuild');
    expect(postCalls[0][1]).toEqual({ option: 'php1_release', values: ['8.1', '8.2', '8.3'] });
    await click('Ask CustomBuild (options.conf is restored afterwards)');
    expect(root.textContent).toContain("CustomBuild's answers for php1_release");
    expect(root.textContent).toContain('The current value 8.3 was kept and options.conf restored byte for byte.');
    expect(root.textContent).toContain('8.1: refused');
  });

  it('offers the cards of known targets and any other target', async () => {
    gets['/api/custombuild'] = state({ running_job: { id: 'j1', title: 'CustomBuild: build exim' } });
    await mount(<CustomBuildScreen />);
    expect(root.textContent).toContain('job log j1');
    await click('Build');
    expect(root.textContent).toContain('A CustomBuild job is running (CustomBuild: build exim); new builds start when it finishes.');
    expect([...root.querySelectorAll('.cb-card h3')].map((h) => h.textContent)).toEqual([
      'Rebuild everything that changed',
      'Rebuild PHP',
      'Rebuild / switch MySQL · MariaDB',
      'Rebuild Exim',
    ]);
    const any = field('Target') as unknown as HTMLSelectElement;
    expect([...any.options].map((o) => o.value)).toEqual(['all', 'php', 'mysql', 'exim']);
    expect(root.textContent).toContain('Targets come from the installed build script (7 known).');
  });

  it('lists the log files and the panel jobs', async () => {
    gets['/api/custombuild'] = state();
    gets['/api/custombuild/logs'] = { logs: [{ name: 'build.log', size: 10, mtime: 0 }] };
    gets['/api/jobs'] = { jobs: [{ id: 'j2', title: 'CustomBuild: update', running: false, exit_code: 2, started: 's' }] };
    gets['/api/custombuild/logs/build.log?lines=1000'] = { result: { lines: ['one', 'two'] } };
    await mount(<CustomBuildScreen />);
    await click('Logs');
    expect(root.textContent).toContain('exit 2');
    await click('build.log');
    expect(root.querySelector('pre')!.textContent).toBe('one\ntwo');
    await click('CustomBuild: update');
    expect(root.textContent).toContain('job log j2');
  });
});
