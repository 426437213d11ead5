// Shared set-up of the screen tests: a fake API client answering from tables
// by path and recording the calls, a root element the screen renders into, and
// helpers that act on it and wait for the effects to settle.
//
// A test file calls useScreenRoot() once. The mocks of test-setup.tsx then
// answer the API client from the tables below and, as asked, the session
// from the test's state, links as plain anchors and job panels as their id.
import { render, type ComponentChildren } from 'preact';
import { act } from 'preact/test-utils';

// GET replies by path (an Error is thrown); POST replies by path, a function
// of the body. Emptied before each test.
export const gets: Record<string, unknown> = {};
export const posts: Record<string, (body: any) => unknown> = {};
export const getCalls: string[] = [];
export const postCalls: [string, any][] = [];

export const fakeClient = {
  apiGet: async (path: string) => {
    getCalls.push(path);
    if (!(path in gets)) throw new Error(`unexpected GET ${path}`);
    if (gets[path] instanceof Error) throw gets[path];
    return structuredClone(gets[path]);
  },
  apiPost: async (path: string, body?: unknown) => {
    postCalls.push([path, body]);
    const reply = posts[path];
    if (!reply) throw new Error(`unexpected POST ${path}`);
    return reply(body);
  },
};

// The session's refresh, for the session mocks; cleared before each test.
export const refresh = vi.fn(async () => {});

export let root: HTMLElement;

export interface ScreenFakes {
  // The session state the screens see (read on every render).
  session?: () => any;
  // Links as plain anchors, outside the router.
  link?: boolean;
  // Job panels as a line naming the job.
  jobPanel?: boolean;
}
// What the mocks of test-setup.tsx fake in this test file; null outside
// screen tests, where they pass through to the real modules.
export let fakes: ScreenFakes | null = null;

export const FakeLink = (p: { href: string; children?: ComponentChildren }) => <a href={p.href}>{p.children}</a>;
export const FakeJobPanel = (p: { id: string }) => <p>job log {p.id}</p>;

// Switches the fakes on for the test file, empties the fake client before
// each test and gives it a fresh root in the document, unmounted after it.
export function useScreenRoot(with_: ScreenFakes = {}) {
  fakes = with_;
  beforeEach(() => {
    for (const k of Object.keys(gets)) delete gets[k];
    for (const k of Object.keys(posts)) delete posts[k];
    getCalls.length = 0;
    postCalls.length = 0;
    refresh.mockClear();
    root = document.createElement('div');
    document.body.appendChild(root);
  });
  afterEach(() => {
    render(null, root);
    root.remove();
  });
}

// Runs fn inside act and lets the updates and effects it started finish.
export async function settle(fn: () => unknown = () => {}) {
  await act(async () => {
    await fn();
  });
  await act(async () => {});
}
export const mount = (screen: preact.JSX.Element) => settle(() => render(screen, root));

// The control a label names.
export function field(label: string): HTMLInputElement {
  const l = [...root.querySelectorAll('label')].find((x) => x.textContent === label);
  if (!l) throw new Error(`no field ${label}: ${root.textContent}`);
  return document.getElementById(l.htmlFor) as HTMLInputElement;
}
export async function type(label: string, value: string, event = 'input') {
  await settle(() => {
    const input = field(label);
    input.value = value;
    input.dispatchEvent(new Event(event, { bubbles: true }));
  });
}
export const buttons = (text: string) => [...root.querySelectorAll('button')].filter((x) => x.textContent === text);
export function button(text: string): HTMLButtonElement {
  const b = buttons(text)[0];
  if (!b) throw new Error(`no button ${text}: ${root.textContent}`);
  return b;
}
// Clicks the i-th button with this text.
export const click = (text: string, i = 0) =>
  settle(() => {
    const b = buttons(text)[i];
    if (!b) throw new Error(`no button ${text}: ${root.textContent}`);
    b.click();
  });
// Submits the form of the control a label names.
export const submit = (label: string) => settle(() => field(label).form!.requestSubmit());
// Picks a value in the select a label names.
export const choose = (label: string, value: string) => type(label, value, 'change');
// The text of every cell, row by row, of the table bodies.
export const rows = () =>
  [...root.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
