import { DBEnginePanel, engineVerdicts } from './DBEnginePanel';
import { confirmPhrase, guideFor, nowText } from './dbengineLogic';
import { button, click, field, gets, mount, postCalls, posts, root, settle, type, useScreenRoot } from '../../test-utils';

vi.mock('../../jobs/JobPanel', () => ({ JobPanel: (p: any) => <div data-job={p.id}>job {p.id}</div> }));

useScreenRoot();

const step = (title: string) => ({ title, body: `${title} body` });
const facts = (extra = {}) => ({
  installed: 'mariadbd  Ver 10.11.6-MariaDB',
  binary: '/usr/sbin/mariadbd',
  service: { unit: 'mariadb', active: 'active' },
  custombuild_build: false,
  os_family: 'debian',
  guide: { el: [step('EL step')], debian: [step('Debian step')] },
  ...extra,
});
const preview = (writes: boolean) => ({
  dry_run: true,
  plan: { engine: 'mariadb', version: '11.8', warnings: ['Expect a few minutes of database downtime.'], dump_path: '/b/db-engine-1/all-databases.sql.gz', script: '#!/bin/bash\n' },
  current_engine: 'mariadb',
  current_version: '10.11',
  changes: [{ target: 'mysqldump --all-databases > /b/x', why: 'mandatory logical backup' }],
  writes_enabled: writes,
});
const select = (label: string, value: string) =>
  settle(() => {
    const s = field(label) as unknown as HTMLSelectElement;
    s.value = value;
    s.dispatchEvent(new Event('change', { bubbles: true }));
  });
const submit = () => settle(() => (root.querySelector('form[aria-label="Vendor packages"]') as HTMLFormElement).requestSubmit());

describe('logic', () => {
  it('phrases', () => {
    expect(confirmPhrase('mysql', '8.4')).toBe('INSTALL mysql 8.4');
    expect(nowText('mysql', '')).toBe('(now mysql ?)');
    expect(nowText('', '')).toBe('(no engine detected)');
    expect(guideFor({ el: [step('a')] }, 'debian')).toEqual([step('a')]);
  });
});

describe('database engine panel', () => {
  it('shows the running server and the guide of the host family', async () => {
    gets['/api/custombuild/db-engine'] = facts();
    await mount(<DBEnginePanel />);
    expect(root.textContent).toContain('Running now: mariadbd  Ver 10.11.6-MariaDB · service mariadb: active');
    expect(root.textContent).toContain('Debian step');
    expect(root.textContent).not.toContain('EL step');
    expect(field('Version').value).toBe('8.4');
    await select('Engine', 'mariadb');
    expect(field('Version').value).toBe('11.8');
  });

  it('offers no vendor packages beside CustomBuild’s own build', async () => {
    gets['/api/custombuild/db-engine'] = facts({ custombuild_build: true, installed: '' });
    await mount(<DBEnginePanel />);
    expect(root.textContent).toContain('Running now: no server found');
    expect(root.textContent).toContain('installed under /usr/local/mysql');
    expect(root.querySelector('form[aria-label="Vendor packages"]')).toBeNull();
  });

  it('previews, waits for the exact phrase and starts the job', async () => {
    gets['/api/custombuild/db-engine'] = facts();
    posts['/api/custombuild/db-engine/install?dry_run=1'] = () => preview(true);
    posts['/api/custombuild/db-engine/install'] = () => ({ ok: true, job: { id: 'job123' } });
    await mount(<DBEnginePanel />);
    await select('Engine', 'mariadb');
    await submit();
    expect(postCalls).toEqual([
      ['/api/custombuild/db-engine/install?dry_run=1', { engine: 'mariadb', version: '11.8', allow_engine_switch: false }],
    ]);
    expect(root.textContent).toContain('Plan: mariadb 11.8 (now mariadb 10.11)');
    expect(root.textContent).toContain('Backup of all databases: /b/db-engine-1/all-databases.sql.gz (kept after the job).');
    await click('Show the full script');
    expect(root.querySelector('pre')!.textContent).toBe('#!/bin/bash\n');
    await type('Type INSTALL mariadb 11.8 to confirm', 'install mariadb 11.8');
    expect(button('Start job').disabled).toBe(true);
    await type('Type INSTALL mariadb 11.8 to confirm', 'INSTALL mariadb 11.8');
    await click('Start job');
    expect(postCalls[1]).toEqual([
      '/api/custombuild/db-engine/install',
      { engine: 'mariadb', version: '11.8', allow_engine_switch: false, confirm: 'INSTALL mariadb 11.8' },
    ]);
    expect(root.querySelector('[data-job="job123"]')).toBeTruthy();
    expect(root.textContent).not.toContain('Plan: mariadb');
  });

  it('previews only in read-only mode, and a new version closes the plan', async () => {
    gets['/api/custombuild/db-engine'] = facts();
    posts['/api/custombuild/db-engine/install?dry_run=1'] = () => preview(false);
    await mount(<DBEnginePanel />);
    await submit();
    expect(root.textContent).toContain('Read-only mode: preview only.');
    expect(root.textContent).not.toContain('Start job');
    await select('Version', '9.7');
    expect(root.textContent).not.toContain('Read-only mode: preview only.');
  });

  it('shows a refusal', async () => {
    gets['/api/custombuild/db-engine'] = facts();
    posts['/api/custombuild/db-engine/install?dry_run=1'] = () => {
      throw new Error('downgrading mariadb from 10.11 to 10.6 is not supported in place');
    };
    await mount(<DBEnginePanel />);
    await submit();
    expect(root.querySelector('[role="alert"]')!.textContent).toContain('downgrading mariadb');
  });
});

describe('database engine versions as CustomBuild answered', () => {
  it('lists refused and unchecked versions per key', () => {
    const lists = engineVerdicts({
      choices: { mysql: ['8.0', '8.4'], mariadb: ['10.11', '11.4'] },
      verdicts: { mysql: { '8.0': { ok: false }, '8.4': { ok: true } }, mariadb: { '11.4': { ok: false } } },
    });
    expect(lists).toEqual([
      { key: 'mysql', refused: ['8.0'], unchecked: [] },
      { key: 'mariadb', refused: ['11.4'], unchecked: ['10.11'] },
    ]);
  });

  it('asks CustomBuild about unchecked keys one after the other on "Check now"', async () => {
    gets['/api/custombuild/db-engine'] = facts();
    posts['/api/custombuild/options/probe'] = () => ({ ok: true });
    const reload = vi.fn();
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    await mount(
      <DBEnginePanel
        custombuild={{
          state: { choices: { mysql: ['8.0'], mariadb: ['10.11'] }, verdicts: { mysql: { '8.0': { ok: true } } }, probeable: ['mysql', 'mariadb'] },
          reload,
          openJob: () => {},
        }}
      />,
    );
    expect(root.textContent).toContain('mariadb: refused on this server: none; not checked yet: 10.11');
    await click('Check now');
    expect(postCalls).toEqual([['/api/custombuild/options/probe', { option: 'mariadb', values: ['10.11'] }]]);
    expect(reload).toHaveBeenCalled();
    expect(root.textContent).toContain('Rebuild / switch with CustomBuild (./build mysql)');
  });

  it('offers neither way through CustomBuild while its script is missing', async () => {
    gets['/api/custombuild/db-engine'] = facts();
    await mount(
      <DBEnginePanel
        custombuild={{
          state: { choices: { mariadb: ['10.11'] }, verdicts: {}, probeable: ['mariadb'], script_present: false },
          reload: () => {},
          openJob: () => {},
        }}
      />,
    );
    expect(button('Check now').disabled).toBe(true);
    expect(button('Rebuild / switch with CustomBuild (./build mysql)').disabled).toBe(true);
  });
});
