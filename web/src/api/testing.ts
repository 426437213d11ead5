// A fake fetch for unit tests: records every request and answers from a
// handler, or leaves the answer to the test (`deferred`).
import { vi } from 'vitest';

export interface SeenRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: string | undefined;
  credentials: RequestCredentials | undefined;
}

export type Answer = { status?: number; statusText?: string; body?: string | object };

export function reply(a: Answer): Response {
  const body = a.body === undefined ? '' : typeof a.body === 'string' ? a.body : JSON.stringify(a.body);
  return new Response(body === '' && [204, 304].includes(a.status ?? 200) ? null : body, {
    status: a.status ?? 200,
    statusText: a.statusText ?? '',
  });
}

// Installs the fake; `handler` answers each request (sync or async).
export function fakeFetch(handler: (req: SeenRequest) => Answer | Promise<Answer> | Promise<Response>) {
  const seen: SeenRequest[] = [];
  const fn = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const headers: Record<string, string> = {};
    new Headers(init?.headers).forEach((v, k) => (headers[k] = v));
    const req: SeenRequest = {
      method: init?.method ?? 'GET',
      path: String(input),
      headers,
      body: init?.body === undefined ? undefined : String(init.body),
      credentials: init?.credentials,
    };
    seen.push(req);
    const a = await handler(req);
    return a instanceof Response ? a : reply(a);
  });
  vi.stubGlobal('fetch', fn);
  return seen;
}

// A promise with its resolve function in hand.
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
