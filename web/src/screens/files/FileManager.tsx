// The file manager: one folder of the home at a time, with search, the text
// editor, uploads and the direct small writes, and the reviewed batch
// actions on a selection.
import { useEffect, useRef, useState } from 'preact/hooks';
import { apiGet, apiPost, getCsrfToken } from '../../api/client';
import { fmtDateTime, fmtSizeBytes } from '../../format';
import { errorText, firstActive, useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { useSession } from '../../session/store';
import { EmptyState, PageHeader, ReadOnlyBanner } from '../../ui/page';
import {
  archiveTarget,
  archiveUrl,
  baseName,
  crumbs,
  downloadUrl,
  isArchiveName,
  joinPath,
  listUrl,
  parentOf,
  readUrl,
  searchUrl,
  shownEntries,
  type FileEntry,
  type Listing,
} from './logic';
import { Table } from '../../ui/table';
import './files.css';

const ACTIONS = '/api/filemanager-actions/';

interface Editor {
  path: string;
  content: string;
  original: string;
}

// A note after a direct action: its text, or the error's.
interface Note {
  text: string;
  error: boolean;
}

/** Starts a download of `url` in the browser. */
function startDownload(url: string) {
  const a = document.createElement('a');
  a.href = url;
  a.download = '';
  document.body.appendChild(a);
  a.click();
  a.remove();
}

/** Sends the files as one multipart upload into `folder`; answers the saved paths. */
export async function uploadFiles(folder: string, files: File[]): Promise<string[]> {
  const form = new FormData();
  form.append('path', folder);
  for (const f of files) form.append('file', f, f.name);
  const headers: Record<string, string> = { Accept: 'application/json' };
  const csrf = getCsrfToken();
  if (csrf !== '') headers['X-CSRF-Token'] = csrf;
  const res = await fetch(ACTIONS + 'upload', { method: 'POST', body: form, headers, credentials: 'same-origin' });
  let data: any;
  try {
    data = await res.json();
  } catch {
    data = undefined;
  }
  if (!res.ok) {
    const msg = data?.error?.message;
    throw new Error(typeof msg === 'string' && msg !== '' ? msg : 'Upload failed');
  }
  return Array.isArray(data?.saved) ? data.saved : [];
}

export function FileManagerScreen() {
  const { state } = useSession();
  const writes = state?.session.writes_enabled ?? false;
  const user = state?.account?.username ?? state?.session.username ?? '';

  const [folder, setFolder] = useState('/');
  const [listing, setListing] = useState<Listing | null>(null);
  const [loadError, setLoadError] = useState('');
  const [hidden, setHidden] = useState(false);
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<FileEntry[] | null>(null);
  const [selected, setSelected] = useState<string[]>([]);
  const [editor, setEditor] = useState<Editor | null>(null);
  const [note, setNote] = useState<Note | null>(null);
  const [upload, setUpload] = useState('');
  const [newName, setNewName] = useState('');
  const [target, setTarget] = useState('/');
  const [mode, setMode] = useState('0644');
  const [recursive, setRecursive] = useState(false);
  const [archiveName, setArchiveName] = useState('');
  const [format, setFormat] = useState<'zip' | 'tar.gz'>('zip');
  const [extractTo, setExtractTo] = useState('/');
  const fileInput = useRef<HTMLInputElement>(null);
  const folderRef = useRef(folder);
  folderRef.current = folder;

  const load = async (path: string) => {
    setSelected([]);
    setResults(null);
    try {
      const l = await apiGet<Listing>(listUrl(path));
      setListing(l);
      setFolder(l.path);
      setExtractTo(l.path);
      setTarget(l.path);
      setLoadError('');
    } catch (e) {
      setLoadError(errorText(e));
    }
  };
  const relist = () => load(folderRef.current);
  useEffect(() => {
    load('/');
  }, []);

  // The reviewed actions, in the order the review panel looks at them.
  const remove = useChangeRequest(ACTIONS + 'remove', relist);
  const trash = useChangeRequest(ACTIONS + 'trash', relist);
  const copy = useChangeRequest(ACTIONS + 'copy-to', relist);
  const move = useChangeRequest(ACTIONS + 'move-to', relist);
  const chmod = useChangeRequest(ACTIONS + 'chmod', relist);
  const archive = useChangeRequest(ACTIONS + 'create-archive', relist);
  const extract = useChangeRequest(ACTIONS + 'extract-archive', relist);
  const active = firstActive([remove, trash, copy, move, chmod, archive, extract]);

  const direct = async (what: string, body: unknown, ok: string) => {
    try {
      await apiPost(ACTIONS + what, body);
      setNote({ text: ok, error: false });
      await relist();
    } catch (e) {
      setNote({ text: errorText(e), error: true });
    }
  };

  const open = async (e: FileEntry) => {
    if (e.is_dir) {
      await load(e.path);
      return;
    }
    try {
      const r = await apiGet<{ content: string }>(readUrl(e.path));
      setEditor({ path: e.path, content: r.content, original: r.content });
    } catch {
      startDownload(downloadUrl(e.path));
    }
  };

  const search = async () => {
    if (query.trim() === '') {
      setResults(null);
      return;
    }
    try {
      const r = await apiGet<{ entries: FileEntry[] }>(searchUrl(folder, query));
      setSelected([]);
      setResults(r.entries ?? []);
    } catch (e) {
      setLoadError(errorText(e));
    }
  };

  const onUpload = async () => {
    const files = [...(fileInput.current?.files ?? [])];
    if (files.length === 0) return;
    setUpload('Uploading…');
    try {
      const saved = await uploadFiles(folder, files);
      setUpload(`Uploaded ${saved.length} file(s)`);
    } catch (e) {
      setUpload(e instanceof Error && e.message ? e.message : 'Upload failed');
    }
    if (fileInput.current) fileInput.current.value = '';
    await relist();
  };

  const rename = async () => {
    const from = selected[0];
    const name = window.prompt('New name', baseName(from));
    if (name === null || name === '' || name === baseName(from)) return;
    await direct('rename', { from, to: joinPath(parentOf(from), name) }, 'Renamed');
  };

  const entries = results ?? shownEntries(listing?.entries ?? [], hidden);
  const allSelected = entries.length > 0 && entries.every((e) => selected.includes(e.path));
  const toggle = (path: string) =>
    setSelected((s) => (s.includes(path) ? s.filter((p) => p !== path) : [...s, path]));
  const one = selected.length === 1 ? selected[0] : '';
  const maxUpload = listing?.max_upload;

  return (
    <section class="fm">
      <PageHeader title="File manager" subtitle={'Home directory of ' + user} />
      <ReadOnlyBanner />

      <nav class="fm-crumbs" aria-label="Folder">
        {crumbs(folder).map((c, i) => (
          <span key={c.path}>
            {i > 0 && ' / '}
            <button type="button" class="fm-link" onClick={() => load(c.path)}>
              {c.label}
            </button>
          </span>
        ))}
      </nav>

      <div class="fm-bar">
        <label for="fm-search">Search names under this folder</label>
        <input
          id="fm-search"
          type="search"
          value={query}
          onInput={(e) => setQuery(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') search();
          }}
        />
        <input id="fm-hidden" type="checkbox" checked={hidden} onChange={(e) => setHidden(e.currentTarget.checked)} />
        <label for="fm-hidden">hidden files</label>
      </div>

      {writes && (
        <div class="fm-bar">
          <label for="fm-upload">
            {'Upload files' + (maxUpload ? ` (max ${fmtSizeBytes(maxUpload)} each)` : '')}
          </label>
          <input id="fm-upload" type="file" multiple ref={fileInput} onChange={onUpload} />
          {upload && <span role="status">{upload}</span>}
          <label for="fm-name">Name</label>
          <input id="fm-name" value={newName} onInput={(e) => setNewName(e.currentTarget.value)} />
          <button
            type="button"
            disabled={newName.trim() === ''}
            onClick={() => direct('mkdir', { path: joinPath(folder, newName.trim()) }, `Created folder ${newName.trim()}`)}
          >
            New folder
          </button>
          <button
            type="button"
            disabled={newName.trim() === ''}
            onClick={() => direct('write', { path: joinPath(folder, newName.trim()), content: '' }, `Created ${newName.trim()}`)}
          >
            New file
          </button>
          {one && (
            <button type="button" onClick={rename}>
              Rename
            </button>
          )}
          {selected.length > 0 && (
            <>
              <a class="fm-button" href={archiveUrl(selected)} download>
                Download zip
              </a>
              <button type="button" onClick={() => trash.start({ paths: selected })}>
                Trash
              </button>
              <button type="button" onClick={() => remove.start({ paths: selected })}>
                Delete
              </button>
            </>
          )}
        </div>
      )}

      {note && (
        <div class={note.error ? 'review-note review-error' : 'review-note review-done'} role={note.error ? 'alert' : 'status'}>
          <span>{note.text}</span>
          <button type="button" onClick={() => setNote(null)}>
            OK
          </button>
        </div>
      )}

      {active && <ReviewPanel req={active} applyLabel="Confirm" />}

      {writes && selected.length > 0 && (
        <div class="fm-panel" aria-label="Selection">
          <fieldset>
            <legend>{`Copy / move ${selected.length} item(s)`}</legend>
            <label for="fm-target">Target folder</label>
            <input id="fm-target" value={target} onInput={(e) => setTarget(e.currentTarget.value)} />
            <button type="button" onClick={() => copy.start({ paths: selected, to: target })}>
              Copy here
            </button>
            <button type="button" onClick={() => move.start({ paths: selected, to: target })}>
              Move here
            </button>
          </fieldset>
          <fieldset>
            <legend>Permissions</legend>
            <label for="fm-mode">Mode</label>
            <input id="fm-mode" value={mode} onInput={(e) => setMode(e.currentTarget.value)} />
            <input id="fm-recursive" type="checkbox" checked={recursive} onChange={(e) => setRecursive(e.currentTarget.checked)} />
            <label for="fm-recursive">recursive</label>
            <button type="button" onClick={() => chmod.start({ paths: selected, mode, recursive })}>
              Apply
            </button>
          </fieldset>
          <fieldset>
            <legend>Archive</legend>
            <label for="fm-archive-name">Archive name</label>
            <input id="fm-archive-name" value={archiveName} onInput={(e) => setArchiveName(e.currentTarget.value)} />
            <label for="fm-format">Format</label>
            <select id="fm-format" value={format} onChange={(e) => setFormat(e.currentTarget.value as 'zip' | 'tar.gz')}>
              <option value="zip">zip</option>
              <option value="tar.gz">tar.gz</option>
            </select>
            <button
              type="button"
              disabled={archiveName.trim() === ''}
              onClick={() => archive.start({ paths: selected, to: archiveTarget(folder, archiveName.trim(), format), format })}
            >
              Create
            </button>
          </fieldset>
          {one && isArchiveName(baseName(one)) && (
            <fieldset>
              <legend>Extract</legend>
              <label for="fm-extract-to">Extract into</label>
              <input id="fm-extract-to" value={extractTo} onInput={(e) => setExtractTo(e.currentTarget.value)} />
              <button type="button" onClick={() => extract.start({ archive: one, to: extractTo })}>
                Extract
              </button>
            </fieldset>
          )}
        </div>
      )}

      {loadError && (
        <p class="state-error" role="alert">
          {loadError}
        </p>
      )}

      {editor && (
        <section class="fm-editor" aria-label="Editor">
          <h2>
            {'Editing ' + editor.path}
            {editor.content !== editor.original && <span class="fm-badge">unsaved</span>}
          </h2>
          <label for="fm-content" class="visually-hidden">
            Content
          </label>
          <textarea
            id="fm-content"
            class="fm-text"
            value={editor.content}
            onInput={(e) => setEditor({ ...editor, content: e.currentTarget.value })}
          />
          <div>
            {writes && (
              <button
                type="button"
                disabled={editor.content === editor.original}
                onClick={async () => {
                  const saved = editor.content;
                  try {
                    await apiPost(ACTIONS + 'write', { path: editor.path, content: saved });
                    setEditor((ed) => (ed ? { ...ed, original: saved } : ed));
                    setNote({ text: 'Saved', error: false });
                    await relist();
                  } catch (e) {
                    setNote({ text: errorText(e), error: true });
                  }
                }}
              >
                Save
              </button>
            )}
            <button type="button" onClick={() => setEditor(null)}>
              Close
            </button>
          </div>
        </section>
      )}

      {listing && (
        <Table class="fm-table">
          <thead>
            <tr>
              <th>
                <input
                  id="fm-all"
                  type="checkbox"
                  checked={allSelected}
                  onChange={() => setSelected(allSelected ? [] : entries.map((e) => e.path))}
                />
                <label for="fm-all" class="visually-hidden">
                  Select all
                </label>
              </th>
              <th>Name</th>
              <th>Size</th>
              <th>Permissions</th>
              <th>Modified</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {results === null && folder !== '/' && (
              <tr>
                <td />
                <td colSpan={5}>
                  <button type="button" class="fm-link" onClick={() => load(parentOf(folder))}>
                    ..
                  </button>
                </td>
              </tr>
            )}
            {entries.map((e, i) => (
              <tr key={e.path}>
                <td>
                  <input id={`fm-sel-${i}`} type="checkbox" checked={selected.includes(e.path)} onChange={() => toggle(e.path)} />
                  <label for={`fm-sel-${i}`} class="visually-hidden">
                    {'Select ' + e.name}
                  </label>
                </td>
                <td>
                  {e.is_dir && (
                    <span class="fm-mark" aria-hidden="true">
                      📁{' '}
                    </span>
                  )}
                  <button type="button" class="fm-link" onClick={() => open(e)}>
                    {results ? e.path : e.name}
                  </button>
                  {e.is_link && (
                    <span class="fm-badge" title={e.target ?? ''}>
                      link
                    </span>
                  )}
                </td>
                <td>{e.is_dir ? '—' : fmtSizeBytes(e.size)}</td>
                <td>
                  <code>{e.mode}</code>
                </td>
                <td>{fmtDateTime(e.mtime)}</td>
                <td>
                  {!e.is_dir && (
                    <a href={downloadUrl(e.path)} aria-label={'Download ' + (results ? e.path : e.name)}>
                      Download
                    </a>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </Table>
      )}
      {listing && entries.length === 0 && <EmptyState>{results ? 'No matches.' : 'Empty folder.'}</EmptyState>}
    </section>
  );
}
