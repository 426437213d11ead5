// Paths and addresses of the file manager. Paths are home-relative: "/" is
// the home; the parent of "/" or of a top-level name is "/".

export interface FileEntry {
  path: string;
  name: string;
  is_dir: boolean;
  is_link: boolean;
  target?: string;
  size: number;
  mode: string;
  mtime: string;
  hidden: boolean;
}

export interface Listing {
  path: string;
  entries: FileEntry[];
  max_upload: number;
}

/** A name joined to a folder, without a double slash at the top. */
export function joinPath(folder: string, name: string): string {
  return folder === '/' || folder === '' ? '/' + name : folder + '/' + name;
}

/** The folder holding a path. */
export function parentOf(path: string): string {
  const i = path.lastIndexOf('/');
  return i <= 0 ? '/' : path.slice(0, i);
}

/** The last segment of a path. */
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

/** The breadcrumb of a folder: "home", then one step per segment. */
export function crumbs(folder: string): { label: string; path: string }[] {
  const out = [{ label: 'home', path: '/' }];
  let cur = '';
  for (const seg of folder.split('/').filter((s) => s !== '')) {
    cur += '/' + seg;
    out.push({ label: seg, path: cur });
  }
  return out;
}

const q = encodeURIComponent;

export const listUrl = (folder: string) => '/api/filemanager/list?path=' + q(folder);
export const readUrl = (path: string) => '/api/filemanager/read?path=' + q(path);
export const downloadUrl = (path: string) => '/api/filemanager/download?path=' + q(path);
export const searchUrl = (folder: string, text: string) =>
  '/api/filemanager/search-files?path=' + q(folder) + '&q=' + q(text);
/** One `path` per selected entry. */
export const archiveUrl = (paths: string[]) =>
  '/api/filemanager/download-archive?' + paths.map((p) => 'path=' + q(p)).join('&');

const ARCHIVE = /\.(zip|tar|tar\.gz|tgz|tar\.bz2|tar\.xz)$/i;

/** Whether a name is an archive the server can extract. */
export function isArchiveName(name: string): boolean {
  return ARCHIVE.test(name);
}

/** The archive to create: the folder joined with the name, with "." + format unless it ends so. */
export function archiveTarget(folder: string, name: string, format: 'zip' | 'tar.gz'): string {
  const file = name.toLowerCase().endsWith('.' + format) ? name : name + '.' + format;
  return joinPath(folder, file);
}

/** The entries shown: hidden ones only when asked for. */
export function shownEntries(entries: FileEntry[], showHidden: boolean): FileEntry[] {
  return showHidden ? entries : entries.filter((e) => !e.hidden);
}
