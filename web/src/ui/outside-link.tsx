// Addresses that came from outside the panel (a site's own settings, a Git
// remote, a contact line, a ticket's text) are links only when they are
// absolute http: or https: addresses; anything else (javascript:, data:,
// vbscript:, relative paths) is shown as plain text, never made live.
import type { ComponentChildren } from 'preact';

// The address to use as a link's href, or null when it is not an absolute
// http: or https: address. The browser's own URL parser decides, so leading
// spaces and control characters, tabs or line breaks inside the scheme and
// its case cannot make the link differ from what was checked.
export function linkableAddress(address: string | null | undefined): string | null {
  if (typeof address !== 'string') return null;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
}

// A link opened in a new tab when `address` is linkable, else its text.
// The text shown is `children` when given, else the address as it came.
export function OutsideLink(props: { address: string | null | undefined; children?: ComponentChildren }) {
  const href = linkableAddress(props.address);
  const text = props.children ?? props.address ?? '';
  if (href === null) return <span class="outside-address">{text}</span>;
  return (
    <a href={href} target="_blank" rel="noopener noreferrer">
      {text}
    </a>
  );
}
