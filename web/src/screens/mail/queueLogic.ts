// The pure parts of the mail queue screen: its texts, the selection and the
// action bodies it sends.

/** One queued message as the listing sends it. */
export interface QueuedMessage {
  id: string;
  age?: string;
  size?: string;
  sender?: string;
  recipients?: string[] | null;
  frozen?: boolean;
}

/** The reply of GET /api/admin/mail-queue. */
export interface QueueListing {
  count?: number;
  frozen?: number;
  messages?: QueuedMessage[] | null;
}

/** The reply of GET /api/admin/mail-queue/{id}. */
export interface QueuedMessageView {
  id?: string;
  headers?: string;
  body?: string;
  log?: string;
}

export type SelectedAction = 'deliver' | 'thaw' | 'freeze' | 'delete';

export const QUEUE_ACTION_PATH = '/api/admin/mail-queue/action';
export const RELOAD_AFTER_ACTION_MS = 500;

export function queueSubtitle(l: QueueListing): string {
  return `${l.count ?? 0} message(s) waiting · ${l.frozen ?? 0} frozen`;
}

/** The sender column: a bounce (empty sender) shows as "<>". */
export function senderText(m: QueuedMessage): string {
  return m.sender ? m.sender : '<>';
}

export function recipientsText(m: QueuedMessage): string {
  return (m.recipients ?? []).join(', ');
}

/** The selection with `id` added or removed. */
export function toggled(selected: string[], id: string, on: boolean): string[] {
  const rest = selected.filter((s) => s !== id);
  return on ? [...rest, id] : rest;
}

/**
 * The selected ids that are still listed, in listing order: a message that
 * left the queue since it was ticked is not sent.
 */
export function selectedIds(messages: QueuedMessage[], selected: string[]): string[] {
  return messages.map((m) => m.id).filter((id) => selected.includes(id));
}

export function selectedActionBody(action: SelectedAction, ids: string[]) {
  return { action, ids };
}
