import { FileManagerScreen } from './FileManager';
import { button, buttons, click, field, getCalls, gets, mount, postCalls, posts, root, settle, type, useScreenRoot } from '../../test-utils';

let state: any;

const entry = (path: string, extra: object = {}) => ({
  path,
  name: path.slice(path.lastIndexOf('/') + 1),
  is_dir: false,
  is_link: false,
  size: 12,
  mode: '0644',
  mtime: '2026-05-01T10:00:00Z',
  hidden: path.slice(path.lastIndexOf('/') + 1).startsWith('.'),
  ...extra,
});
const HOME = {
  path: '/',
  entries: [
    entry('/site', { is_dir: true }),
    entry('/.trash', { is_dir: true }),
    entry('/www', { is_dir: true, is_link: true, target: 'site' }),
    entry('/notes.txt'),
  ],
  home: '/',
  max_upload: 10485760,
};
const dry = (title: string) => () => ({ dry_run: true, title, changes: [{ kind: 'command', target: '/usr/sbin/runuser …' }] });

useScreenRoot({ session: () => state, link: true });
beforeEach(() => {
  state = { session: { username: 'bob', writes_enabled: true }, account: { username: 'bob' } };
  gets['/api/filemanager/list?path=%2F'] = HOME;
  gets['/api/filemanager/list?path=%2Fsite'] = { ...HOME, path: '/site', entries: [] };
});

const row = (name: string) => [...root.querySelectorAll('tbody tr')].find((r) => r.textContent?.includes(name))!;
const select = (name: string) =>
  settle(() => (row(name).querySelector('input[type=checkbox]') as HTMLInputElement).click());

describe('file manager', () => {
  it('lists the home with its breadcrumb, links and hidden entries on request', async () => {
    await mount(<FileManagerScreen />);
    expect(root.textContent).toContain('Home directory of bob');
    expect(root.textContent).not.toContain('.trash');
    expect(row('www').querySelector('.fm-badge')?.getAttribute('title')).toBe('site');
    expect(row('site').textContent).toContain('—');
    expect(row('notes.txt').querySelector('a')?.getAttribute('href')).toBe('/api/filemanager/download?path=%2Fnotes.txt');
    expect(root.textContent).not.toContain('..');
    expect(field('Upload files (max 10.0 MB each)')).toBeTruthy();
    await settle(() => field('hidden files').click());
    expect(root.textContent).toContain('.trash');
    await click('site');
    expect(getCalls).toContain('/api/filemanager/list?path=%2Fsite');
    expect(root.textContent).toContain('Empty folder.');
    expect(buttons('..').length).toBe(1);
    expect(buttons('home').length).toBe(1);
  });

  it('opens a file in the editor and saves it', async () => {
    gets['/api/filemanager/read?path=%2Fnotes.txt'] = { path: '/notes.txt', content: 'old' };
    posts['/api/filemanager-actions/write'] = () => ({ ok: true });
    await mount(<FileManagerScreen />);
    await click('notes.txt');
    expect(root.textContent).toContain('Editing /notes.txt');
    expect(button('Save').disabled).toBe(true);
    await type('Content', 'new text');
    expect(root.textContent).toContain('unsaved');
    await click('Save');
    expect(postCalls).toEqual([['/api/filemanager-actions/write', { path: '/notes.txt', content: 'new text' }]]);
    expect(root.textContent).toContain('Saved');
    expect(root.textContent).not.toContain('unsaved');
  });

  it('searches below the folder and shows full paths', async () => {
    gets['/api/filemanager/search-files?path=%2F&q=index'] = { entries: [entry('/site/index.html')] };
    await mount(<FileManagerScreen />);
    await type('Search names under this folder', 'index');
    await settle(() => field('Search names under this folder').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    expect(root.textContent).toContain('/site/index.html');
    gets['/api/filemanager/search-files?path=%2F&q=zzz'] = { entries: [] };
    await type('Search names under this folder', 'zzz');
    await settle(() => field('Search names under this folder').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    expect(root.textContent).toContain('No matches.');
  });

  it('reviews a delete, applies it and lists again', async () => {
    posts['/api/filemanager-actions/remove?dry_run=1'] = dry('Delete 1 item(s)');
    posts['/api/filemanager-actions/remove'] = () => ({ ok: true, title: 'Delete 1 item(s)', result: { commands: ['x'] } });
    await mount(<FileManagerScreen />);
    await select('notes.txt');
    expect(root.querySelector('a[href^="/api/filemanager/download-archive"]')?.getAttribute('href')).toBe(
      '/api/filemanager/download-archive?path=%2Fnotes.txt',
    );
    await click('Delete');
    expect(postCalls[0]).toEqual(['/api/filemanager-actions/remove?dry_run=1', { paths: ['/notes.txt'] }]);
    expect(root.textContent).toContain('Review: Delete 1 item(s)');
    const lists = getCalls.length;
    await click('Confirm');
    expect(postCalls[1]).toEqual(['/api/filemanager-actions/remove', { paths: ['/notes.txt'] }]);
    expect(getCalls.length).toBe(lists + 1);
  });

  it('shows the delete review before an earlier copy review, as the list orders them', async () => {
    posts['/api/filemanager-actions/copy-to?dry_run=1'] = dry('Copy 1 item(s) to /site');
    posts['/api/filemanager-actions/remove?dry_run=1'] = dry('Delete 1 item(s)');
    await mount(<FileManagerScreen />);
    await select('notes.txt');
    await type('Target folder', '/site');
    await click('Copy here');
    expect(root.textContent).toContain('Review: Copy 1 item(s) to /site');
    await click('Delete');
    expect(root.textContent).toContain('Review: Delete 1 item(s)');
    expect(root.textContent).not.toContain('Review: Copy');
  });

  it('sends the selection panel bodies', async () => {
    for (const a of ['chmod', 'create-archive', 'extract-archive']) posts[`/api/filemanager-actions/${a}?dry_run=1`] = dry(a);
    gets['/api/filemanager/list?path=%2F'] = { ...HOME, entries: [...HOME.entries, entry('/Site.TAR.GZ')] };
    await mount(<FileManagerScreen />);
    await select('site');
    await settle(() => field('recursive').click());
    await click('Apply');
    expect(postCalls.at(-1)).toEqual(['/api/filemanager-actions/chmod?dry_run=1', { paths: ['/site'], mode: '0644', recursive: true }]);
    await click('Cancel');
    await type('Archive name', 'site');
    await settle(() => {
      const s = field('Format') as unknown as HTMLSelectElement;
      s.value = 'tar.gz';
      s.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await click('Create');
    expect(postCalls.at(-1)).toEqual([
      '/api/filemanager-actions/create-archive?dry_run=1',
      { paths: ['/site'], to: '/site.tar.gz', format: 'tar.gz' },
    ]);
    await click('Cancel');
    expect(buttons('Extract').length).toBe(0);
    await select('site');
    await select('Site.TAR.GZ');
    await click('Extract');
    expect(postCalls.at(-1)).toEqual(['/api/filemanager-actions/extract-archive?dry_run=1', { archive: '/Site.TAR.GZ', to: '/' }]);
  });

  it('creates folders and files and renames through direct writes', async () => {
    posts['/api/filemanager-actions/mkdir'] = () => ({ ok: true, path: '/new' });
    posts['/api/filemanager-actions/write'] = () => ({ ok: true });
    posts['/api/filemanager-actions/rename'] = () => {
      throw new Error('/site/x already exists');
    };
    await mount(<FileManagerScreen />);
    await type('Name', 'new');
    await click('New folder');
    expect(postCalls.at(-1)).toEqual(['/api/filemanager-actions/mkdir', { path: '/new' }]);
    expect(root.textContent).toContain('Created folder new');
    await click('OK');
    await click('New file');
    expect(postCalls.at(-1)).toEqual(['/api/filemanager-actions/write', { path: '/new', content: '' }]);
    expect(root.textContent).toContain('Created new');
    await select('notes.txt');
    vi.spyOn(window, 'prompt').mockReturnValue('renamed.txt');
    await click('Rename');
    expect(postCalls.at(-1)).toEqual(['/api/filemanager-actions/rename', { from: '/notes.txt', to: '/renamed.txt' }]);
    expect(root.querySelector('[role=alert]')?.textContent).toContain('/site/x already exists');
  });

  it('uploads as multipart with the CSRF header and shows the server message', async () => {
    const calls: RequestInit[] = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(async (_url: string, init: RequestInit) => {
        calls.push(init);
        return new Response(JSON.stringify({ error: { code: 'invalid', message: 'file exceeds the upload limit of 10 MB' } }), {
          status: 400,
        });
      }),
    );
    await mount(<FileManagerScreen />);
    const input = field('Upload files (max 10.0 MB each)');
    Object.defineProperty(input, 'files', { value: [new File(['x'], 'a.txt')], configurable: true });
    await settle(() => input.dispatchEvent(new Event('change', { bubbles: true })));
    await settle();
    expect(calls.length).toBe(1);
    expect(calls[0].credentials).toBe('same-origin');
    const form = calls[0].body as FormData;
    expect(form.get('path')).toBe('/');
    expect((form.get('file') as File).name).toBe('a.txt');
    expect(root.textContent).toContain('file exceeds the upload limit of 10 MB');
    vi.unstubAllGlobals();
  });

  it('offers no writes while the panel is read-only', async () => {
    state.session.writes_enabled = false;
    await mount(<FileManagerScreen />);
    expect(root.textContent).not.toContain('Upload files');
    expect(buttons('New folder').length).toBe(0);
    await select('notes.txt');
    expect(buttons('Delete').length).toBe(0);
  });
});
