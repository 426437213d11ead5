// Loaded before every test file: the modules screens talk to the outside
// through, each passing through to the real one until a test file calls
// useScreenRoot() (see test-utils.tsx). A test file's own vi.mock of the
// same module takes its place.
import type { ComponentProps } from 'preact';

vi.mock('./api/client', async (orig) => {
  const real = await orig<typeof import('./api/client')>();
  const tu = await import('./test-utils');
  return {
    ...real,
    apiGet: ((path: string, ...rest: unknown[]) =>
      tu.fakes ? tu.fakeClient.apiGet(path) : (real.apiGet as any)(path, ...rest)) as typeof real.apiGet,
    apiPost: ((path: string, body?: unknown, ...rest: unknown[]) =>
      tu.fakes ? tu.fakeClient.apiPost(path, body) : (real.apiPost as any)(path, body, ...rest)) as typeof real.apiPost,
  };
});

vi.mock('./session/store', async (orig) => {
  const real = await orig<typeof import('./session/store')>();
  const tu = await import('./test-utils');
  return {
    ...real,
    useSession: (() =>
      tu.fakes?.session ? { state: tu.fakes.session(), refresh: tu.refresh } : real.useSession()) as typeof real.useSession,
  };
});

vi.mock('./router', async (orig) => {
  const real = await orig<typeof import('./router')>();
  const tu = await import('./test-utils');
  return {
    ...real,
    Link: (p: ComponentProps<typeof real.Link>) => (tu.fakes?.link ? <tu.FakeLink {...p} /> : <real.Link {...p} />),
  };
});

vi.mock('./jobs/JobPanel', async (orig) => {
  const real = await orig<typeof import('./jobs/JobPanel')>();
  const tu = await import('./test-utils');
  return {
    ...real,
    JobPanel: (p: ComponentProps<typeof real.JobPanel>) =>
      tu.fakes?.jobPanel ? <tu.FakeJobPanel {...p} /> : <real.JobPanel {...p} />,
  };
});
