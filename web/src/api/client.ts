// The one way the app talks to the JSON API of its own origin. Replies are
// JSON; a status outside 200-299 raises RequestError with the API's error
// code and message. A request that gets no answer at all rejects with the
// browser's own error (a TypeError), not a RequestError.

export class RequestError extends Error {
  status: number;
  // The API error code, or "error" when the reply carries none.
  code: string;

  constructor(status: number, code: string, message: string) {
    super(message);
    this.name = 'RequestError';
    this.status = status;
    this.code = code;
  }
}

// The CSRF token of the page: in memory only, never in storage or an address.
let csrfToken = '';

export function setCsrfToken(t: string): void {
  csrfToken = typeof t === 'string' ? t : '';
}

export function getCsrfToken(): string {
  return csrfToken;
}

async function send<T>(method: 'GET' | 'POST', path: string, body?: unknown): Promise<T> {
  const headers: Record<string, string> = { Accept: 'application/json' };
  const init: RequestInit = { method, headers, credentials: 'same-origin' };
  if (method !== 'GET') {
    headers['Content-Type'] = 'application/json';
    if (csrfToken !== '') headers['X-CSRF-Token'] = csrfToken;
    init.body = JSON.stringify(body ?? {});
  }
  const res = await fetch(path, init);
  const text = await res.text();
  let data: any = undefined;
  if (text !== '') {
    try {
      data = JSON.parse(text);
    } catch {
      data = undefined; // not JSON: treated as no body
    }
  }
  if (res.status < 200 || res.status > 299) {
    const err = data && typeof data === 'object' ? data.error : undefined;
    const code = typeof err?.code === 'string' && err.code !== '' ? err.code : 'error';
    const message =
      typeof err?.message === 'string' && err.message !== ''
        ? err.message
        : res.statusText || `HTTP ${res.status}`;
    throw new RequestError(res.status, code, message);
  }
  return data as T;
}

export function apiGet<T = any>(path: string): Promise<T> {
  return send<T>('GET', path);
}

export function apiPost<T = any>(path: string, body?: unknown): Promise<T> {
  return send<T>('POST', path, body);
}
