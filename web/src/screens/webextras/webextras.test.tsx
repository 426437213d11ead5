import { RequestError } from '../../api/client';
import { DomainDetailScreen } from '../domains/DomainDetail';
import { HandlersScreen, MimeTypesScreen } from './ExtMappings';
import { PHP_DISABLED, PhpSettingsScreen } from './PhpSettings';
import { PointersScreen } from './Pointers';
import { ProtectedScreen } from './Protected';
import { REDIRECTS_SUBTITLE, RedirectsScreen } from './Redirects';
import {
  button,
  buttons,
  choose,
  click,
  field,
  getCalls,
  gets,
  mount,
  postCalls,
  posts,
  refresh,
  root,
  rows,
  settle,
  submit,
  type,
  useScreenRoot,
} from '../../test-utils';

let state: any;

beforeEach(() => {
  state = {
    session: { writes_enabled: true },
    domains: ['bob.test'],
    features: { php: true },
    account: { limits: { nsubdomains: 5 } },
  };
});
useScreenRoot({ session: () => state, link: true });

const WEB = '/api/user/web/bob.test';
const dryRun = { dry_run: true, title: 'Site', changes: [{ kind: 'write', target: 'public_html/.htaccess' }] };
const applied = { ok: true, result: { written: ['public_html/.htaccess'], tasks: [] } };
const refused = (message: string) => () => {
  throw new RequestError(400, 'invalid', message);
};

// The i-th field with this label (screens with two forms repeat one).
function nthField(label: string, i: number): HTMLInputElement {
  const l = [...root.querySelectorAll('label')].filter((x) => x.textContent === label)[i];
  return document.getElementById(l.htmlFor) as HTMLInputElement;
}

// Posts the dry run and the real request of `path` answer the stock replies.
function accept(path: string) {
  posts[path + '?dry_run=1'] = () => dryRun;
  posts[path] = () => applied;
}

describe('site screens: the shared frame', () => {
  const screens = [
    ['Site redirection', RedirectsScreen, 'redirects', { redirects: [] }],
    ['Protected directories', ProtectedScreen, 'protected', { dirs: [] }],
    ['PHP settings', PhpSettingsScreen, 'php', { php: null, php_enabled: true, settings: [] }],
    ['Domain pointers', PointersScreen, 'pointers', { pointers: [], limit: 'unlimited', dns_warning: '' }],
    ['MIME types', MimeTypesScreen, 'mime', { items: [] }],
    ['Apache handlers', HandlersScreen, 'handlers', { items: [] }],
  ] as const;

  it.each(screens)('%s loads nothing for an account without domains', async (title, Screen) => {
    state.domains = [];
    await mount(<Screen />);
    expect(root.querySelector('h1')?.textContent).toBe(title);
    expect(root.textContent).toContain('This account has no domains.');
    expect(getCalls).toEqual([]);
    // One domain or none: no selector.
    expect(root.querySelector('select#dom-choice')).toBeNull();
  });

  it.each(screens)('%s shows a failed load with its reason', async (_title, Screen, kind) => {
    gets[`${WEB}/${kind}`] = new RequestError(400, 'invalid', 'invalid path');
    await mount(<Screen />);
    expect(root.querySelector('[role="alert"]')?.textContent).toBe("Couldn't load this page: invalid path (invalid)");
  });

  it.each(screens)('%s loads the domain the selector names', async (_title, Screen, kind, empty) => {
    state.domains = ['alice.test', 'bob.test'];
    state.session.active_domain = 'bob.test';
    gets[`${WEB}/${kind}`] = empty;
    gets[`/api/user/web/alice.test/${kind}`] = empty;
    await mount(<Screen />);
    await choose('Domain', 'alice.test');
    expect(getCalls).toEqual([`${WEB}/${kind}`, `/api/user/web/alice.test/${kind}`]);
  });
});

describe('site redirection', () => {
  const listing = {
    redirects: [
      { from: '/old', to: 'https://new.test/', type: '301', line: 2 },
      { from: '/shop', to: 'https://shop.test/', type: '', line: 4 },
      { from: '/gone', to: 'https://x.test/', type: 'gone', line: 5 },
    ],
  };

  it('lists the redirects, an empty type as the server default', async () => {
    gets[WEB + '/redirects'] = listing;
    await mount(<RedirectsScreen />);
    expect(root.querySelector('.page-subtitle')?.textContent).toBe(REDIRECTS_SUBTITLE);
    expect(rows()).toEqual([
      ['/old', 'https://new.test/', '301', 'Delete'],
      ['/shop', 'https://shop.test/', '302 (default)', 'Delete'],
      ['/gone', 'https://x.test/', 'gone', 'Delete'],
    ]);
  });

  it('adds a redirect of the whole site through review, then resets the form and reloads', async () => {
    gets[WEB + '/redirects'] = { redirects: [] };
    accept(WEB + '/redirects');
    await mount(<RedirectsScreen />);
    expect(root.textContent).toContain('No redirects on bob.test.');
    expect(field('Local path').value).toBe('/');
    expect(field('Type').value).toBe('301');
    expect([...root.querySelectorAll('#wx-redir-type option')].map((o) => o.textContent)).toEqual([
      '301 permanent',
      '302 temporary',
      'default',
    ]);
    await type('Destination URL', ' https://new.test/ ');
    await choose('Type', '');
    await submit('Destination URL');
    const body = { from: '/', to: 'https://new.test/', type: '' };
    expect(postCalls).toEqual([[WEB + '/redirects?dry_run=1', body]]);
    expect(root.textContent).toContain('Review: Site');
    await click('Add redirect');
    expect(postCalls[1]).toEqual([WEB + '/redirects', body]);
    expect(getCalls).toEqual([WEB + '/redirects', WEB + '/redirects']);
    await click('OK');
    expect(field('Destination URL').value).toBe('');
    expect(field('Type').value).toBe('301');
  });

  it('shows a refused review in place of the form and gives back what was typed', async () => {
    gets[WEB + '/redirects'] = { redirects: [] };
    posts[WEB + '/redirects?dry_run=1'] = refused('the destination must be a full http:// or https:// URL');
    await mount(<RedirectsScreen />);
    await type('Local path', '/blog');
    await type('Destination URL', 'https://blog.test/');
    await submit('Local path');
    expect(root.querySelector('[role="alert"]')?.textContent).toContain(
      'the destination must be a full http:// or https:// URL',
    );
    expect(root.querySelector('form[aria-label="Add redirect"]')).toBeNull();
    await click('OK');
    expect(field('Local path').value).toBe('/blog');
    expect(field('Destination URL').value).toBe('https://blog.test/');
  });

  it('drops a pending review when the domain changes', async () => {
    state.domains = ['alice.test', 'bob.test'];
    state.session.active_domain = 'bob.test';
    gets[WEB + '/redirects'] = listing;
    gets['/api/user/web/alice.test/redirects'] = { redirects: [] };
    accept(WEB + '/redirects/delete');
    await mount(<RedirectsScreen />);
    await click('Delete');
    expect(buttons('Delete redirect').length).toBe(1);
    await choose('Domain', 'alice.test');
    expect(buttons('Delete redirect')).toEqual([]);
    expect(root.textContent).toContain('No redirects on alice.test.');
  });

  it('deletes one redirect by its local path', async () => {
    gets[WEB + '/redirects'] = listing;
    accept(WEB + '/redirects/delete');
    await mount(<RedirectsScreen />);
    await click('Delete', 1);
    await click('Delete redirect');
    expect(postCalls).toEqual([
      [WEB + '/redirects/delete?dry_run=1', { froms: ['/shop'] }],
      [WEB + '/redirects/delete', { froms: ['/shop'] }],
    ]);
    expect(getCalls.length).toBe(2);
  });
});

describe('protected directories', () => {
  const listing = {
    dirs: [
      { path: '/', name: 'Members', enabled: true, users: [], htpasswd: '/h/.htpasswd' },
      { path: '/private', name: 'Staff only', enabled: true, users: ['ann', 'ben'], htpasswd: '/h/p/.htpasswd' },
    ],
  };
  const P = WEB + '/protected';

  it('lists each folder with its prompt and users', async () => {
    gets[P] = listing;
    await mount(<ProtectedScreen />);
    expect(rows()).toEqual([
      ['/', 'Members', 'nobody yet', 'Add userUnprotect'],
      ['/private', 'Staff only', 'ann×ben×', 'Add userUnprotect'],
    ]);
    expect(field('Folder').value).toBe('/');
    expect(field('Prompt').value).toBe('Protected area');
  });

  it('removes a user and unprotects a folder through one shared review', async () => {
    gets[P] = listing;
    accept(P + '/users/delete');
    posts[P + '/unprotect?dry_run=1'] = () => ({ ...dryRun, title: 'Remove protection from /private' });
    await mount(<ProtectedScreen />);
    await settle(() => root.querySelector<HTMLButtonElement>('[aria-label="Remove ben from /private"]')!.click());
    expect(postCalls).toEqual([[P + '/users/delete?dry_run=1', { path: '/private', users: ['ben'] }]]);
    expect(buttons('Confirm').length).toBe(1);
    // Unprotect replaces that review with its own.
    await click('Unprotect', 1);
    expect(postCalls[1]).toEqual([P + '/unprotect?dry_run=1', { path: '/private' }]);
    expect(buttons('Confirm').length).toBe(1);
    expect(root.textContent).toContain('Review: Remove protection from /private');
    // And back: the user removal is applied as reviewed.
    await settle(() => root.querySelector<HTMLButtonElement>('[aria-label="Remove ann from /private"]')!.click());
    await click('Confirm');
    expect(postCalls[3]).toEqual([P + '/users/delete', { path: '/private', users: ['ann'] }]);
    expect(getCalls).toEqual([P, P]);
  });

  it('protects a folder with its prompt', async () => {
    gets[P] = { dirs: [] };
    accept(P);
    await mount(<ProtectedScreen />);
    expect(root.textContent).toContain('No protected folders on bob.test.');
    await type('Folder', 'members/area');
    await type('Prompt', 'Members only');
    await submit('Prompt');
    await click('Protect folder');
    expect(postCalls).toEqual([
      [P + '?dry_run=1', { path: 'members/area', name: 'Members only' }],
      [P, { path: 'members/area', name: 'Members only' }],
    ]);
  });

  it('saves a user for the folder a row hands over, then empties name and password', async () => {
    gets[P] = listing;
    accept(P + '/users');
    await mount(<ProtectedScreen />);
    await click('Add user', 1);
    const folder = nthField('Folder', 1);
    expect(folder.value).toBe('/private');
    expect(document.activeElement).toBe(field('User name'));
    await type('User name', 'cleo');
    await type('Password', 's3cret');
    await submit('User name');
    const body = { path: '/private', user: 'cleo', password: 's3cret' };
    expect(postCalls).toEqual([[P + '/users?dry_run=1', body]]);
    await click('Save user');
    expect(postCalls[1]).toEqual([P + '/users', body]);
    await click('OK');
    expect(field('User name').value).toBe('');
    expect(field('Password').value).toBe('');
    expect(nthField('Folder', 1).value).toBe('/private');
  });

  it('keeps the typed user when the server refuses the password', async () => {
    gets[P] = listing;
    posts[P + '/users?dry_run=1'] = refused('password must be at least 4 characters and contain no colon');
    await mount(<ProtectedScreen />);
    await type('User name', 'cleo');
    await type('Password', 'a:b');
    await submit('User name');
    expect(root.textContent).toContain('password must be at least 4 characters and contain no colon');
    await click('OK');
    expect(field('User name').value).toBe('cleo');
    expect(field('Password').value).toBe('a:b');
  });
});

describe('PHP settings', () => {
  const listing = (extra = {}) => ({
    php: [{ release: '8.3' }, { release: '8.1' }],
    php_enabled: true,
    settings: [
      { key: 'display_errors', type: 'bool', default: 'Off', current: 'On', set: true },
      {
        key: 'error_reporting',
        type: 'list',
        default: 'E_ALL',
        values: { E_ALL: 'All errors', E_ERROR: 'Errors only' },
        current: 'E_ALL',
        set: false,
      },
      { key: 'max_execution_time', type: 'int', default: '30', range: [0, 3600], current: '30', set: false },
      { key: 'memory_limit', type: 'text', default: '128M', current: '512M', set: true },
    ],
    ...extra,
  });
  const review = () => button('Review changes');

  it('shows one control per setting, overrides marked custom, unset ones blank', async () => {
    gets[WEB + '/php'] = listing();
    await mount(<PhpSettingsScreen />);
    expect(root.querySelector('.page-subtitle')?.textContent).toBe(
      'PHP 8.3, 8.1 · a blank value uses the server default',
    );
    expect(rows()).toEqual([
      ['display_errorscustom', '(default)OnOff', 'Off'],
      ['error_reporting', '(default)All errorsErrors only', 'E_ALL'],
      ['max_execution_time', '', '30'],
      ['memory_limitcustom', '', '128M'],
    ]);
    expect(field('display_errors').value).toBe('On');
    expect(field('error_reporting').value).toBe('');
    expect(field('max_execution_time').value).toBe('');
    expect(field('max_execution_time').placeholder).toBe('0 – 3600');
    expect(field('memory_limit').value).toBe('512M');
    expect(root.textContent).not.toContain(PHP_DISABLED);
    expect(review().disabled).toBe(true);
  });

  it('sends the edits, an emptied control as null, then drops them', async () => {
    gets[WEB + '/php'] = listing();
    accept(WEB + '/php');
    await mount(<PhpSettingsScreen />);
    await choose('display_errors', 'Off');
    await choose('error_reporting', 'E_ERROR');
    await type('memory_limit', '');
    expect(review().disabled).toBe(false);
    await settle(() => review().click());
    const body = { values: { display_errors: 'Off', error_reporting: 'E_ERROR', memory_limit: null } };
    expect(postCalls).toEqual([[WEB + '/php?dry_run=1', body]]);
    await click('Save settings');
    expect(postCalls[1]).toEqual([WEB + '/php', body]);
    expect(getCalls).toEqual([WEB + '/php', WEB + '/php']);
    await click('OK');
    // Back to what the server holds.
    expect(field('display_errors').value).toBe('On');
    expect(review().disabled).toBe(true);
  });

  it('keeps the edits when the server refuses a value', async () => {
    gets[WEB + '/php'] = listing();
    posts[WEB + '/php?dry_run=1'] = refused('max_execution_time must be between 0 and 3600');
    await mount(<PhpSettingsScreen />);
    await type('max_execution_time', '9000');
    await settle(() => review().click());
    expect(root.querySelector('[role="alert"]')?.textContent).toContain(
      'max_execution_time must be between 0 and 3600',
    );
    await click('OK');
    expect(field('max_execution_time').value).toBe('9000');
  });

  it('says when PHP is off for the account or no release is configured', async () => {
    gets[WEB + '/php'] = listing({ php_enabled: false, php: null });
    await mount(<PhpSettingsScreen />);
    expect(root.textContent).toContain(PHP_DISABLED);
    expect(root.querySelector('.page-subtitle')?.textContent).toBe(
      'No PHP release configured · a blank value uses the server default',
    );
  });
});

describe('domain pointers', () => {
  const listing = {
    pointers: [
      { name: 'bob.example', alias: true },
      { name: 'old-bob.test', alias: false },
    ],
    limit: 5,
    dns_warning: 'DNS zone for the pointer is not created yet by ZorvikPanel.',
  };
  const PTR = WEB + '/pointers';

  it('lists the pointers with their kind, the count and the DNS warning', async () => {
    gets[PTR] = listing;
    await mount(<PointersScreen />);
    expect(root.querySelector('.page-subtitle')?.textContent).toBe('2 of 5 pointers used');
    expect(root.querySelector('[role="note"]')?.textContent).toBe(listing.dns_warning);
    expect(rows()).toEqual([
      ['bob.example', 'alias (same site, shares mail)', 'Delete'],
      ['old-bob.test', 'redirect to bob.test', 'Delete'],
    ]);
  });

  it.each([
    ['an alias by default', null, true],
    ['a redirect when chosen', 'redirect', false],
  ])('adds %s', async (_what, choice, alias) => {
    gets[PTR] = { ...listing, pointers: [], limit: 'unlimited' };
    accept(PTR);
    await mount(<PointersScreen />);
    expect(root.querySelector('.page-subtitle')?.textContent).toBe('0 of unlimited pointers used');
    expect([...root.querySelectorAll('#wx-ptr-type option')].map((o) => o.textContent)).toEqual([
      'Alias (serves the same site)',
      'Redirect to bob.test',
    ]);
    await type('Domain name', ' Bob-Shop.TEST ');
    if (choice) await choose('Type', choice);
    await submit('Domain name');
    await click('Add pointer');
    const body = { pointer: 'bob-shop.test', alias };
    expect(postCalls).toEqual([
      [PTR + '?dry_run=1', body],
      [PTR, body],
    ]);
    await click('OK');
    expect(field('Domain name').value).toBe('');
  });

  it('deletes a pointer by name', async () => {
    gets[PTR] = listing;
    accept(PTR + '/delete');
    await mount(<PointersScreen />);
    await click('Delete', 1);
    await click('Delete pointer');
    expect(postCalls).toEqual([
      [PTR + '/delete?dry_run=1', { pointer: 'old-bob.test' }],
      [PTR + '/delete', { pointer: 'old-bob.test' }],
    ]);
  });
});

describe('MIME types and Apache handlers', () => {
  const kinds = [
    ['mime', MimeTypesScreen, 'MIME types', 'AddType', 'MIME type', 'application/x-foo'],
    ['handlers', HandlersScreen, 'Apache handlers', 'AddHandler', 'Handler', 'cgi-script'],
  ] as const;

  it.each(kinds)('%s: an empty list says nothing is custom', async (kind, Screen, title, directive) => {
    gets[`${WEB}/${kind}`] = { items: [] };
    await mount(<Screen />);
    expect(root.querySelector('h1')?.textContent).toBe(title);
    expect(root.querySelector('.page-subtitle')?.textContent).toContain(directive);
    expect(root.textContent).toContain('Nothing custom for bob.test.');
  });

  it.each(kinds)('%s: saves a mapping and deletes one', async (kind, Screen, _t, _d, label, value) => {
    const base = `${WEB}/${kind}`;
    gets[base] = { items: [{ value, ext: '.foo .bar' }] };
    accept(base);
    accept(base + '/delete');
    await mount(<Screen />);
    expect(rows()).toEqual([[value, '.foo .bar', 'Delete']]);

    await type(label, ` ${value} `);
    await type('Extensions', '.foo .baz');
    await submit('Extensions');
    await click('Save');
    expect(postCalls).toEqual([
      [base + '?dry_run=1', { value, ext: '.foo .baz' }],
      [base, { value, ext: '.foo .baz' }],
    ]);
    await click('OK');
    expect(field(label).value).toBe('');

    await click('Delete');
    await settle(() => root.querySelector<HTMLButtonElement>('.review .primary')!.click());
    expect(postCalls.slice(2)).toEqual([
      [base + '/delete?dry_run=1', { value }],
      [base + '/delete', { value }],
    ]);
    expect(getCalls).toEqual([base, base, base]);
  });
});

describe('domain detail: subdomains', () => {
  const D = '/api/user/domains/bob.test';
  const detail = (subdomains: string[]) => ({
    domain: { domain: 'bob.test', active: true, subdomains, pointers: [] },
    ftp: null,
  });
  const panel = () => root.querySelector('[aria-labelledby="dom-sub-h"]')!;

  it.each([
    [['blog', 'shop'], ['blog.bob.test', 'shop.bob.test'], 'also delete files'],
    [[], [], 'None.'],
  ])('lists the subdomains %j under the domain', async (subs, lines, text) => {
    gets[D] = detail(subs);
    await mount(<DomainDetailScreen params={{ domain: 'bob.test' }} />);
    expect([...panel().querySelectorAll('li span')].map((s) => s.textContent)).toEqual(lines);
    expect(panel().textContent).toContain(text);
    expect(panel().textContent).toContain('limit 5');
  });

  it('creates a subdomain from a trimmed lower-cased name, then reloads and refreshes the session', async () => {
    gets[D] = detail([]);
    accept(D + '/subdomains');
    await mount(<DomainDetailScreen params={{ domain: 'bob.test' }} />);
    await type('New subdomain', ' Shop ');
    await submit('New subdomain');
    await click('Create subdomain');
    expect(postCalls).toEqual([
      [D + '/subdomains?dry_run=1', { name: 'shop' }],
      [D + '/subdomains', { name: 'shop' }],
    ]);
    expect(getCalls).toEqual([D, D]);
    expect(refresh).toHaveBeenCalledTimes(1);
    await click('OK');
    expect(field('New subdomain').value).toBe('');
  });

  it.each([
    ['keeps the files by default', false],
    ['also deletes the files when asked', true],
  ])('deletes a subdomain and %s', async (_what, removeData) => {
    gets[D] = detail(['blog', 'shop']);
    accept(D + '/subdomains/shop/delete');
    await mount(<DomainDetailScreen params={{ domain: 'bob.test' }} />);
    if (removeData) await settle(() => field('also delete files').click());
    await settle(() => root.querySelector<HTMLButtonElement>('[aria-label="Delete shop.bob.test"]')!.click());
    await click('Delete subdomain');
    expect(postCalls).toEqual([
      [D + '/subdomains/shop/delete?dry_run=1', { remove_data: removeData }],
      [D + '/subdomains/shop/delete', { remove_data: removeData }],
    ]);
    expect(refresh).toHaveBeenCalledTimes(1);
  });
});
