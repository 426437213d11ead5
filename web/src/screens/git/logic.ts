// What the Git screen derives from the list reply, kept apart from the
// components so it can be tested on its own.

export interface GitRepoRecord {
  name: string;
  remote?: string;
  branch: string;
  deploy_path?: string;
  auto_deploy: boolean;
  deploy_key: boolean;
  last_deploy?: string;
}

export interface GitCommitRow {
  hash: string;
  subject: string;
  author: string;
  date: string;
}

export interface GitRow {
  repo: GitRepoRecord;
  exists: boolean;
  push_url?: string;
  webhook_url?: string;
  public_key?: string;
  branches: string[];
  log: GitCommitRow[];
  error?: string;
}

export interface GitListing {
  allowed: boolean;
  installed: boolean;
  ssh: boolean;
  repos: GitRow[];
  home: string;
}

export interface NewRepoForm {
  name: string;
  remote: string;
  branch: string;
  deployPath: string;
  autoDeploy: boolean;
}

export const EMPTY_NEW_REPO: NewRepoForm = { name: '', remote: '', branch: 'main', deployPath: '', autoDeploy: true };

/** The body of POST /api/user/git. */
export function createBody(f: NewRepoForm) {
  return {
    name: f.name.trim(),
    remote: f.remote.trim(),
    branch: f.branch.trim(),
    deploy_path: f.deployPath.trim(),
    auto_deploy: f.autoDeploy,
  };
}

/** The deploy button's label: a deploy-key repository not cloned yet fetches first. */
export function deployLabel(row: GitRow): string {
  if (row.repo.deploy_key && !row.exists) return 'Fetch';
  if (row.repo.remote) return 'Fetch & deploy';
  return 'Deploy';
}

/** Whether a last-deploy time is a real one (the zero time means never). */
export function deployedOnce(time: string | undefined): boolean {
  if (!time) return false;
  const d = new Date(time);
  return !Number.isNaN(d.getTime()) && d.getUTCFullYear() > 1970;
}

/** The branches other than the deployed one. */
export function otherBranches(row: GitRow): string[] {
  return row.branches.filter((b) => b !== row.repo.branch);
}
