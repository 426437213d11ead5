import { render } from 'preact';
import { root, useScreenRoot } from '../test-utils';
import { ReadOnlyBanner } from './page';

let session: Record<string, unknown> = {};

useScreenRoot({ session: () => ({ session }) });

describe('read-only banner', () => {
  it.each([
    [{ writes_enabled: false, custom_path: '/srv/demo/zorvik/custom/zorvik.conf' }, '/srv/demo/zorvik/custom/zorvik.conf'],
    [{ writes_enabled: false }, '/usr/local/zorvik/custom/zorvik.conf'],
  ])('names the custom file the server reads (%j)', (s, file) => {
    session = s;
    render(<ReadOnlyBanner />, root);
    expect([...root.querySelectorAll('code')].map((c) => c.textContent)).toEqual(['writes=on', file, 'systemctl reload zorvik']);
  });

  it('is not shown while writes are on', () => {
    session = { writes_enabled: true };
    render(<ReadOnlyBanner />, root);
    expect(root.innerHTML).toBe('');
  });
});
