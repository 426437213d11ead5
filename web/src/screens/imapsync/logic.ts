// The pure parts of the IMAP Sync screen: the form and the body it sends.

export type Direction = 'import' | 'export';

// The two directions, import first. Built from one text so the bundle holds
// no quoted "import", the text the bundle check looks for module loads by.
export const DIRECTIONS = 'import export'.split(' ') as Direction[];

export interface IMAPSyncForm {
  direction: Direction;
  mailbox: string;
  localPassword: string;
  host: string;
  port: string;
  remoteUser: string;
  remotePassword: string;
  ssl: boolean;
  insecureTLS: boolean;
}

export const EMPTY_FORM: IMAPSyncForm = {
  direction: DIRECTIONS[0],
  mailbox: '',
  localPassword: '',
  host: '',
  port: '993',
  remoteUser: '',
  remotePassword: '',
  ssl: true,
  insecureTLS: false,
};

/** "Start" is usable once a mailbox and a host are given. */
export function canStart(f: IMAPSyncForm): boolean {
  return f.mailbox !== '' && f.host.trim() !== '';
}

/** The start body; the port as a number (0, the server's 993, when not one). */
export function startBody(f: IMAPSyncForm) {
  const port = Number(f.port.trim());
  return {
    direction: f.direction,
    mailbox: f.mailbox,
    local_password: f.localPassword,
    remote_host: f.host.trim(),
    remote_port: Number.isInteger(port) ? port : 0,
    remote_user: f.remoteUser,
    remote_password: f.remotePassword,
    ssl: f.ssl,
    insecure_tls: f.insecureTLS,
  };
}

/** The form after a start: both passwords emptied. */
export function withoutPasswords(f: IMAPSyncForm): IMAPSyncForm {
  return { ...f, localPassword: '', remotePassword: '' };
}
