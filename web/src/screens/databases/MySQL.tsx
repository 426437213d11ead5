// MySQL management: the account's databases and database users in two tabs,
// every change through review and apply except the import, which is sent at
// once after the browser's confirmation.
import { useState } from 'preact/hooks';
import { useLoader } from '../../loader';
import { useChangeRequest, type ChangeRequest } from '../../review/change';
import { LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import { Tabs } from '../../ui/tabs';
import { DatabasesTab } from './DatabasesTab';
import { mysqlSubtitle, type DBGrant, type MySQLOverview } from './logic';
import { UsersTab } from './UsersTab';
import './databases.css';

const TABS = [
  { id: 'databases', label: 'Databases' },
  { id: 'users', label: 'Database users' },
] as const;
type Tab = (typeof TABS)[number]['id'];

/** The one editor open at a time. */
export type Editor =
  | { kind: 'privs'; db: string; grant: DBGrant }
  | { kind: 'password'; user: string }
  | { kind: 'hosts'; user: string }
  | null;

export type MySQLRequests = Record<
  'createDB' | 'deleteDB' | 'privs' | 'createUser' | 'password' | 'hosts' | 'deleteUser',
  ChangeRequest
>;

const API = '/api/user/mysql';

export function privsPath(db: string, user: string): string {
  return `${API}/databases/${encodeURIComponent(db)}/users/${encodeURIComponent(user)}/privs`;
}

export function MySQLScreen(_props: { params?: Record<string, string> }) {
  const overview = useLoader<MySQLOverview>(API);
  const [tab, setTab] = useState<Tab>('databases');
  const [editor, setEditor] = useState<Editor>(null);
  // Every applied action closes the open editor and reloads.
  const done = () => {
    setEditor(null);
    overview.reload();
  };
  const reqs: MySQLRequests = {
    createDB: useChangeRequest(API + '/databases', done),
    deleteDB: useChangeRequest(API + '/databases/__name__/delete', done),
    privs: useChangeRequest(editor?.kind === 'privs' ? privsPath(editor.db, editor.grant.user) : '', done),
    createUser: useChangeRequest(API + '/users', done),
    password: useChangeRequest(API + '/users/__name__/password', done),
    hosts: useChangeRequest(API + '/users/__name__/hosts', done),
    deleteUser: useChangeRequest(API + '/users/__name__/delete', done),
  };
  const open = (e: Editor) => {
    for (const r of [reqs.privs, reqs.password, reqs.hosts]) {
      r.cancel();
      r.clearDone();
    }
    setEditor(e);
  };

  const o = overview.data;
  return (
    <>
      <PageHeader
        title="MySQL management"
        subtitle={o ? mysqlSubtitle(o) : undefined}
        actions={
          o?.phpmyadmin ? (
            <a class="db-button" href="/phpmyadmin/" target="_blank" rel="noopener noreferrer">
              Open phpMyAdmin
            </a>
          ) : undefined
        }
      />
      <ReadOnlyBanner />
      {overview.loading && !o ? (
        <Loading />
      ) : overview.error && !o ? (
        <LoadError error={overview.error} />
      ) : o ? (
        <>
          <Tabs
            prefix="db"
            tabs={TABS}
            active={tab}
            onSelect={(id) => {
              open(null);
              setTab(id);
            }}
          >
            {tab === 'databases' ? (
              <DatabasesTab overview={o} reqs={reqs} editor={editor} open={open} reload={overview.reload} />
            ) : (
              <UsersTab overview={o} reqs={reqs} editor={editor} open={open} />
            )}
          </Tabs>
        </>
      ) : null}
    </>
  );
}
