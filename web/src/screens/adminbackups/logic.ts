// What the admin backup screen derives from the server's view.

export interface BackupCron {
  id: string;
  minute: string;
  hour: string;
  dayofmonth: string;
  month: string;
  dayofweek: string;
  who: string;
  users: string[];
  where: string;
  local_path: string;
}

/** The label of the backup button: all users when none is ticked. */
export function backupLabel(ticked: number): string {
  return ticked === 0 ? 'Back up all users' : `Back up ${ticked} user(s)`;
}

/** Who a schedule backs up. */
export function cronWho(c: BackupCron): string {
  return c.who === 'all' ? 'all users' : (c.users ?? []).join(', ');
}

/** Where a schedule writes: its target and its local folder. */
export function cronWhere(c: BackupCron): string {
  return [c.where, c.local_path].filter((x) => x).join(' ');
}

/** The names ticked, in the order listed. */
export function tickedNames(names: string[], ticked: Record<string, boolean>): string[] {
  return names.filter((n) => ticked[n]);
}

/** The restore body: the address only when one is assigned. */
export function restoreBody(files: string[], choice: 'file' | 'select', ip: string) {
  return choice === 'select' ? { files, ip_choice: 'select', ip } : { files, ip_choice: 'file', ip: '' };
}
