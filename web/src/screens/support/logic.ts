// The small rules of the message and ticket screens.

export interface MessageRow {
  id: string;
  number: number;
  subject: string;
  new: boolean;
  type: string;
  name?: string;
  from?: string;
  time: string;
}

/** Where an inbox row opens: a ticket its thread, any other kind the message view. */
export function messageHref(level: string, row: { type: string; number: number }): string {
  return '/' + level + (row.type === 'ticket' ? '/tickets/' : '/messages/') + row.number;
}

/** The sender shown: the display name, else the account, else the fallback. */
export function senderText(m: { name?: string; from?: string }, fallback: string): string {
  return m.name || m.from || fallback;
}

/** The inbox subtitle. */
export function unreadText(unread: number): string {
  return unread > 0 ? `${unread} unread` : 'All caught up.';
}

/** Names typed into one field, split at commas and white space. */
export function splitUsers(text: string): string[] {
  return text.split(/[\s,]+/).filter((s) => s !== '');
}

/** The send-message body: no names when every user is chosen. */
export function sendBody(subject: string, message: string, all: boolean, names: string) {
  return { subject, message, all, users: all ? [] : splitUsers(names) };
}

/** The administrator's send subtitle names the task consumer in use. */
export function sendSubtitle(level: string, mode: string | undefined): string {
  if (level !== 'admin') return "Delivered to your users' message boxes.";
  if (mode === 'zorvik') return "Delivered to users' message boxes by ZorvikPanel's task processor.";
  return "Delivered to users' message boxes by DirectAdmin's notifier.";
}

export const WELCOME_KINDS = [
  { kind: 'user', label: 'New user' },
  { kind: 'reseller', label: 'New reseller' },
  { kind: 'admin', label: 'New administrator' },
];
