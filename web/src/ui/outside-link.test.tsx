import { render } from 'preact';
import { describe, expect, it } from 'vitest';
import { root, useScreenRoot } from '../test-utils';
import { linkableAddress, OutsideLink } from './outside-link';

useScreenRoot();

describe('outside addresses', () => {
  it.each([
    ['https://example.test', 'https://example.test/'],
    ['http://example.test/blog?p=1#top', 'http://example.test/blog?p=1#top'],
    ['HTTPS://Example.TEST/Path', 'https://example.test/Path'],
    ['  https://example.test/', 'https://example.test/'],
    ['javascript:alert(1)', null],
    ['JaVaScRiPt:alert(1)', null],
    [' javascript:alert(1)', null],
    ['\x01\x1fjavascript:alert(1)', null],
    ['java\tscript:alert(1)', null],
    ['java\nscript:alert(1)', null],
    ['data:text/html,<script>alert(1)</script>', null],
    ['vbscript:msgbox(1)', null],
    ['file:///etc/passwd', null],
    ['ftp://example.test/', null],
    ['/wp-admin/', null],
    ['//evil.test/', null],
    ['example.test', null],
    ['', null],
    [undefined, null],
    [null, null],
  ])('%j links as %j', (address, want) => {
    expect(linkableAddress(address)).toBe(want);
  });

  it.each([
    ['https://example.test/', 'https://example.test/'],
    ['javascript:alert(document.domain)', null],
    ['/relative/path', null],
  ])('shows %j as a link to %j or as text', (address, href) => {
    render(<OutsideLink address={address} />, root);
    const a = root.querySelector('a');
    expect(root.textContent).toBe(address);
    if (href === null) {
      expect(a).toBeNull();
    } else {
      expect(a!.getAttribute('href')).toBe(href);
      expect(a!.target).toBe('_blank');
      expect(a!.rel).toBe('noopener noreferrer');
    }
  });

  it('shows its children in place of the address', () => {
    render(<OutsideLink address="data:text/html,x">the site</OutsideLink>, root);
    expect(root.innerHTML).toBe('<span class="outside-address">the site</span>');
  });
});
