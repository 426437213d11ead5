import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeFetch, type SeenRequest } from '../api/testing';
import { navigate } from '../router';
import { sessionStore } from '../session/store';
import type { Level, Prefs, SessionState } from '../session/types';
import { Shell } from './index';

// A server with one session: the state it reports and the writes it saw.
function server(opts: { level?: Level; levels?: Level[]; prefs?: Prefs; features?: Record<string, boolean>; login_as?: string }) {
  let level: Level = opts.level ?? 'user';
  let prefs: Prefs = opts.prefs ?? { skin: 'zorvik' };
  const state = (): SessionState => ({
    session: {
      username: 'alice',
      login_as: opts.login_as,
      level,
      levels: opts.levels ?? ['user'],
      csrf: 'tok',
      servername: 'server.example.test',
      writes_enabled: true,
    },
    account: { username: 'alice', domain: 'example.test', limits: {}, features: {} },
    usage: { rows: {} },
    unread: 2,
    domains: ['example.test'],
    features: opts.features ?? {},
    prefs,
  });
  const seen = fakeFetch((req: SeenRequest) => {
    const body = req.body ? JSON.parse(req.body) : undefined;
    if (req.path === '/api/session/state') return { body: state() };
    if (req.path === '/api/prefs') {
      prefs = { ...prefs, ...body };
      return { body: { ok: true, prefs } };
    }
    if (req.path === '/api/session/switch-level') {
      level = body.level;
      return { body: { csrf: 'tok2' } };
    }
    if (req.path === '/api/session/login-as/return') return { body: { csrf: 'tok3' } };
    return { status: 404, body: { error: { code: 'not_found', message: 'not found' } } };
  });
  const posts = () => seen.filter((r) => r.method === 'POST').map((r) => [r.path, r.body ? JSON.parse(r.body) : undefined]);
  return { seen, posts };
}

let root: HTMLDivElement;

async function flush() {
  for (let i = 0; i < 5; i++) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
  }
}

async function mount() {
  await act(async () => {
    await sessionStore.refresh();
  });
  await act(() => {
    render(
      <Shell>
        <p>screen</p>
      </Shell>,
      root,
    );
  });
  await flush();
}

function byText(sel: string, text: string): HTMLElement {
  const el = Array.from(root.querySelectorAll<HTMLElement>(sel)).find((e) => e.textContent?.trim() === text);
  if (!el) throw new Error(`no ${sel} "${text}"`);
  return el;
}

async function click(el: HTMLElement) {
  await act(() => {
    el.click();
  });
  await flush();
}

beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
  navigate('/user', { replace: true });
});

afterEach(() => {
  render(null, root);
  root.remove();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('level switcher and acting-as', () => {
  it('presses the level in use, disables missing ones, and switches then opens the branch', async () => {
    const srv = server({ level: 'admin', levels: ['admin', 'reseller', 'user'] });
    navigate('/admin');
    await mount();
    const [admin, reseller] = ['admin', 'reseller'].map((l) => byText('.zs-top button', l));
    expect(admin.getAttribute('aria-pressed')).toBe('true');
    expect(reseller.getAttribute('aria-pressed')).toBe('false');
    await click(reseller);
    expect(srv.posts()).toEqual([['/api/session/switch-level', { level: 'reseller' }]]);
    expect(location.pathname).toBe('/reseller');
    expect(byText('.zs-top button', 'reseller').getAttribute('aria-pressed')).toBe('true');
  });

  it('disables levels the login may not use', async () => {
    server({ level: 'user', levels: ['user'] });
    await mount();
    expect((byText('.zs-top button', 'admin') as HTMLButtonElement).disabled).toBe(true);
    expect((byText('.zs-top button', 'reseller') as HTMLButtonElement).disabled).toBe(true);
    expect((byText('.zs-top button', 'user') as HTMLButtonElement).disabled).toBe(false);
  });

  it('returns to the real login and opens the root', async () => {
    const srv = server({ login_as: 'admin' });
    await mount();
    expect(root.querySelector('.acting-as')!.textContent).toContain('Acting as alice');
    await click(byText('.acting-as button', 'Return to admin'));
    expect(srv.posts()).toEqual([['/api/session/login-as/return', {}]]);
    expect(location.pathname).toBe('/');
  });
});

describe('zorvik rail', () => {
  it('greys the placeholder a hidden module leaves and badges Messages', async () => {
    server({ features: { ssl: false, ssh: false } });
    await mount();
    const nav = root.querySelector('nav')!;
    const ssl = Array.from(nav.querySelectorAll('a')).find((a) => a.textContent?.startsWith('SSL certificates'))!;
    expect(ssl.getAttribute('aria-disabled')).toBe('true');
    expect(ssl.getAttribute('title')).toBe('Not yet rebuilt in ZorvikPanel');
    expect(ssl.hasAttribute('href')).toBe(false);
    expect(nav.textContent).not.toContain('Terminal');
    const messages = nav.querySelector('a[href="/user/messages"]')!;
    expect(messages.textContent).toBe('Messages 2');
  });

  it('saves the chosen skin and switches the shell at once', async () => {
    const srv = server({});
    await mount();
    const select = root.querySelector<HTMLSelectElement>('.zs-top select')!;
    await act(() => {
      select.value = 'classic';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await flush();
    expect(srv.posts()).toEqual([['/api/prefs', { skin: 'classic' }]]);
    expect(root.querySelector('button[aria-label="Menu"]')).not.toBeNull();
  });
});

describe('classic side menu', () => {
  it('stores a collapsed category and drops the key when it is expanded again', async () => {
    const srv = server({ prefs: { skin: 'classic' } });
    await mount();
    const head = byText('.cs-cat-head', 'E-mail Manager');
    expect(head.getAttribute('aria-expanded')).toBe('true');
    await click(head);
    expect(byText('.cs-cat-head', 'E-mail Manager').getAttribute('aria-expanded')).toBe('false');
    expect(root.querySelector('a[href="/user/email"]')).toBeNull();
    await click(byText('.cs-cat-head', 'E-mail Manager'));
    expect(srv.posts()).toEqual([
      ['/api/prefs', { collapsed: { 'user-email-manager': true } }],
      ['/api/prefs', { collapsed: {} }],
    ]);
    expect(root.querySelector('a[href="/user/email"]')).not.toBeNull();
  });

  it('opens a category collapsed when the preferences say so, and says when one is empty', async () => {
    server({ level: 'reseller', levels: ['reseller', 'user'], prefs: { skin: 'classic', collapsed: { 'reseller-tools': true } } });
    navigate('/reseller');
    await mount();
    expect(byText('.cs-cat-head', 'Reseller Tools').getAttribute('aria-expanded')).toBe('false');
    expect(root.querySelector('a[href="/reseller/skins"]')).toBeNull();
    expect(byText('.cs-empty', 'No entries')).toBeTruthy();
  });

  it('opens external entries in a new tab without an opener', async () => {
    server({ prefs: { skin: 'classic' } });
    const open = vi.fn();
    vi.stubGlobal('open', open);
    await mount();
    const link = Array.from(root.querySelectorAll('a')).find((a) => a.textContent?.startsWith('Roundcube Webmail'))!;
    await click(link);
    expect(open).toHaveBeenCalledWith(location.protocol + '//' + location.hostname + '/roundcube', '_blank', 'noopener,noreferrer');
  });
});

describe('menu search', () => {
  async function type(input: HTMLInputElement, text: string) {
    await act(() => {
      input.focus();
      input.dispatchEvent(new Event('focus'));
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  }
  const key = (input: HTMLInputElement, k: string) =>
    act(() => {
      input.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
    });

  it('lists at most twelve hits and opens the first on Enter', async () => {
    server({ prefs: { skin: 'classic' } });
    await mount();
    const input = root.querySelector<HTMLInputElement>('input[type="search"]')!;
    expect(root.querySelector(`label[for="${input.id}"]`)!.textContent).toBe('Search the menu');
    await type(input, 'e');
    const hits = root.querySelectorAll('.menu-search-hits button');
    expect(hits.length).toBe(12);
    await type(input, 'cron');
    await key(input, 'Enter');
    expect(location.pathname).toBe('/user/cron');
    expect(input.value).toBe('');
    expect(root.querySelector('.menu-search-hits')).toBeNull();
  });

  it('clears on Escape and closes 150 ms after the field loses focus', async () => {
    server({ prefs: { skin: 'classic' } });
    await mount();
    const input = root.querySelector<HTMLInputElement>('input[type="search"]')!;
    await type(input, 'dns');
    await key(input, 'Escape');
    expect(input.value).toBe('');
    expect(root.querySelector('.menu-search-hits')).toBeNull();

    vi.useFakeTimers();
    await type(input, 'dns');
    expect(root.querySelector('.menu-search-hits')).not.toBeNull();
    await act(() => {
      input.dispatchEvent(new Event('blur'));
    });
    await act(() => {
      vi.advanceTimersByTime(140);
    });
    expect(root.querySelector('.menu-search-hits')).not.toBeNull();
    await act(() => {
      vi.advanceTimersByTime(20);
    });
    expect(root.querySelector('.menu-search-hits')).toBeNull();
  });
});
