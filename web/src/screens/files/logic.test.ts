import {
  archiveTarget,
  archiveUrl,
  crumbs,
  isArchiveName,
  joinPath,
  parentOf,
  searchUrl,
  shownEntries,
  type FileEntry,
} from './logic';

describe('file manager paths', () => {
  it.each([
    ['/', 'a', '/a'],
    ['', 'a', '/a'],
    ['/site', 'a b', '/site/a b'],
  ])('joins %s and %s', (folder, name, want) => expect(joinPath(folder, name)).toBe(want));

  it.each([
    ['/', '/'],
    ['/a', '/'],
    ['/a/b/c', '/a/b'],
  ])('the parent of %s is %s', (path, want) => expect(parentOf(path)).toBe(want));

  it('builds the breadcrumb from home', () => {
    expect(crumbs('/')).toEqual([{ label: 'home', path: '/' }]);
    expect(crumbs('/site/www')).toEqual([
      { label: 'home', path: '/' },
      { label: 'site', path: '/site' },
      { label: 'www', path: '/site/www' },
    ]);
  });

  it('names archives to create and recognises those to extract', () => {
    expect(archiveTarget('/', 'site', 'tar.gz')).toBe('/site.tar.gz');
    expect(archiveTarget('/x', 'site.ZIP', 'zip')).toBe('/x/site.ZIP');
    expect(archiveTarget('/x', 'site.zip', 'tar.gz')).toBe('/x/site.zip.tar.gz');
    for (const n of ['a.zip', 'A.TAR.GZ', 'b.tgz', 'c.tar', 'd.tar.bz2', 'e.tar.xz']) expect(isArchiveName(n)).toBe(true);
    for (const n of ['a.gz', 'zip', 'a.rar']) expect(isArchiveName(n)).toBe(false);
  });

  it('encodes every path of the addresses', () => {
    expect(archiveUrl(['/a b', '/c&d'])).toBe('/api/filemanager/download-archive?path=%2Fa%20b&path=%2Fc%26d');
    expect(searchUrl('/', 'x&y')).toBe('/api/filemanager/search-files?path=%2F&q=x%26y');
  });

  it('hides hidden entries unless asked', () => {
    const e = (name: string) => ({ name, hidden: name.startsWith('.') }) as FileEntry;
    expect(shownEntries([e('.trash'), e('a')], false).map((x) => x.name)).toEqual(['a']);
    expect(shownEntries([e('.trash'), e('a')], true).map((x) => x.name)).toEqual(['.trash', 'a']);
  });
});
