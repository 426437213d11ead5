import { GitScreen } from './Git';
import { deployedOnce, deployLabel, type GitRow } from './logic';
import { button, buttons, click, field, gets, mount, postCalls, posts, root, rows, settle, type, useScreenRoot } from '../../test-utils';

useScreenRoot({ session: () => ({ session: { writes_enabled: true } }), jobPanel: true });

const HOME = '/home/bob';
const ZERO = '0001-01-01T00:00:00Z';

function row(extra: Partial<Omit<GitRow, 'repo'>> & { repo?: Partial<GitRow['repo']> } = {}): GitRow {
  const { repo, ...rest } = extra;
  return {
    repo: { name: 'site', branch: 'main', auto_deploy: false, deploy_key: false, last_deploy: ZERO, ...repo },
    exists: true,
    branches: [],
    log: [],
    ...rest,
  };
}

const listing = (repos: GitRow[], extra = {}) => ({ allowed: true, installed: true, ssh: true, repos, home: HOME, ...extra });
const dry = (title: string) => () => ({ dry_run: true, title, changes: [{ kind: 'command', target: 'x' }], writes_enabled: true });

describe('logic', () => {
  it('labels the deploy button by the repository kind', () => {
    expect(deployLabel(row({ exists: false, repo: { remote: 'git@h:o/r.git', deploy_key: true } }))).toBe('Fetch');
    expect(deployLabel(row({ repo: { remote: 'git@h:o/r.git', deploy_key: true } }))).toBe('Fetch & deploy');
    expect(deployLabel(row({ exists: false, repo: { remote: 'https://h/r.git' } }))).toBe('Fetch & deploy');
    expect(deployLabel(row())).toBe('Deploy');
  });
  it('knows the zero time of a repository never deployed by hand', () => {
    expect(deployedOnce(ZERO)).toBe(false);
    expect(deployedOnce(undefined)).toBe(false);
    expect(deployedOnce('2026-03-04T05:06:07.5Z')).toBe(true);
  });
});

describe('Git screen', () => {
  it('creates a repository through review, follows its job and clears name and remote', async () => {
    gets['/api/user/git'] = listing([]);
    await mount(<GitScreen />);
    expect(root.textContent).toContain('No repositories yet.');
    expect(button('Create').disabled).toBe(true);
    expect(field('branch').value).toBe('main');
    expect(field('deploy automatically').checked).toBe(true);
    await type('name', 'app');
    await type('clone from (optional)', ' https://git.example.test/app.git ');
    await type('deploy folder', 'domains/bob.test/public_html');
    posts['/api/user/git?dry_run=1'] = dry('Create repository app');
    posts['/api/user/git'] = () => ({ ok: true, title: 'Repository app created', changes: [], job: { id: 'clone1' } });
    await click('Create');
    expect(root.textContent).toContain('Review: Create repository app');
    await click('Create repository');
    expect(postCalls[1]).toEqual([
      '/api/user/git',
      { name: 'app', remote: 'https://git.example.test/app.git', branch: 'main', deploy_path: 'domains/bob.test/public_html', auto_deploy: true },
    ]);
    expect(root.textContent).toContain('job log clone1');
    await click('OK');
    expect(field('name').value).toBe('');
    expect(field('clone from (optional)').value).toBe('');
    expect(field('deploy folder').value).toBe('domains/bob.test/public_html');
  });

  it('warns that a local repository needs SSH when the account has none', async () => {
    gets['/api/user/git'] = listing([], { ssh: false });
    await mount(<GitScreen />);
    expect(root.textContent).toContain('Pushing to a local repository needs SSH access');
    await type('clone from (optional)', 'https://git.example.test/app.git');
    expect(root.textContent).not.toContain('Pushing to a local repository needs SSH access');
  });

  it('says when the feature is off or git is missing', async () => {
    gets['/api/user/git'] = listing([], { allowed: false });
    await mount(<GitScreen />);
    expect(root.textContent).toContain('Git is not enabled for your account.');
    expect(root.querySelector('form')).toBeNull();
    gets['/api/user/git'] = listing([], { installed: false });
    await mount(<GitScreen key="2" />);
    expect(root.textContent).toContain('git is not installed on the server.');
  });

  it('shows a local repository: push address, branches, folder, webhook and log', async () => {
    gets['/api/user/git'] = listing([
      row({
        push_url: 'ssh://bob@panel.test/home/bob/git/site.git',
        webhook_url: 'http://panel.test:2222/api/git/webhook/bob/site/SECRETTOKEN',
        branches: ['main', 'dev'],
        repo: { deploy_path: 'domains/bob.test/public_html', auto_deploy: true, last_deploy: '2026-03-04T05:06:07Z' },
        log: [{ hash: 'abc1234', subject: 'First commit', author: 'Bob', date: '2026-03-04T05:00:00+00:00' }],
      }),
      row({ repo: { name: 'empty' } }),
    ]);
    await mount(<GitScreen />);
    const text = root.textContent!;
    expect(text).toContain('local');
    expect(text).toContain('auto deploy');
    expect(text).toContain('ssh://bob@panel.test/home/bob/git/site.git');
    expect(text).toContain('(also: dev)');
    expect(text).toContain('~/domains/bob.test/public_html · last ');
    expect(text).toContain('No commits on main yet.');
    expect(text).toContain('not deployed');
    expect(text).not.toContain('SECRETTOKEN');
    await click('show URL');
    expect(root.textContent).toContain('http://panel.test:2222/api/git/webhook/bob/site/SECRETTOKEN');
    expect(rows()[0].slice(0, 3)).toEqual(['abc1234', 'First commit', 'Bob']);
    expect(buttons('Deploy')).toHaveLength(2);
  });

  it('shows a deploy key not cloned yet with Fetch and the instruction', async () => {
    gets['/api/user/git'] = listing([
      row({
        exists: false,
        public_key: 'ssh-ed25519 AAAAkey zorvik-git-keyed@panel.test',
        webhook_url: 'https://panel.test:2222/api/git/webhook/bob/keyed/T',
        repo: { name: 'keyed', remote: 'git@github.com:o/r.git', deploy_key: true },
      }),
    ]);
    await mount(<GitScreen />);
    expect(button('Fetch')).toBeTruthy();
    expect(root.textContent).toContain('Deploy key.');
    expect(root.textContent).toContain('ssh-ed25519 AAAAkey zorvik-git-keyed@panel.test');
    expect(root.textContent).toContain('then press "Fetch"');
    expect(root.textContent).not.toContain('No commits');
  });

  it('deploys through review and opens the job in the repository panel', async () => {
    gets['/api/user/git'] = listing([row({ repo: { name: 'my site', remote: 'https://h/r.git' } })]);
    await mount(<GitScreen />);
    posts['/api/user/git/my%20site/deploy?dry_run=1'] = dry('Deploy my site');
    posts['/api/user/git/my%20site/deploy'] = () => ({ ok: true, title: 'Deploy started', changes: [], job: { id: 'j9' } });
    await click('Fetch & deploy');
    expect(root.textContent).toContain('Review: Deploy my site');
    await click('Start');
    expect(postCalls.map((c) => c[0])).toEqual(['/api/user/git/my%20site/deploy?dry_run=1', '/api/user/git/my%20site/deploy']);
    expect(postCalls[1][1]).toEqual({});
    expect(root.textContent).toContain('job log j9');
  });

  it('saves settings, renews the webhook and deletes through review', async () => {
    gets['/api/user/git'] = listing([
      row({ webhook_url: 'http://h:1/api/git/webhook/bob/site/T', repo: { deploy_path: 'public_html', auto_deploy: true } }),
    ]);
    await mount(<GitScreen />);
    await click('Settings');
    expect(field('Deploy folder ~/').value).toBe('public_html');
    await type('Branch', ' dev ');
    await settle(() => (document.getElementById('git-site-auto') as HTMLInputElement).click());
    posts['/api/user/git/site/settings?dry_run=1'] = dry('Repository settings site');
    posts['/api/user/git/site/settings'] = () => ({ ok: true, title: 'Saved', changes: [] });
    await click('Save');
    await click('Save');
    expect(postCalls[1]).toEqual(['/api/user/git/site/settings', { branch: 'dev', deploy_path: 'public_html', auto_deploy: false }]);
    await click('OK');

    await click('New webhook URL');
    await click('Save');
    expect(postCalls[3]).toEqual(['/api/user/git/site/settings', { new_token: true }]);
    await click('OK');

    await settle(() => field('also delete the repository files').click());
    posts['/api/user/git/site/delete?dry_run=1'] = dry('Delete repository site');
    posts['/api/user/git/site/delete'] = () => ({ ok: true, title: 'Repository deleted', changes: [] });
    await click('Delete');
    await click('Delete repository');
    expect(postCalls[5]).toEqual(['/api/user/git/site/delete', { remove_files: true }]);
  });
});
