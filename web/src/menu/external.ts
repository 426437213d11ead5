// External menu items (webmail, phpMyAdmin) live beside the panel on the same
// host, on the web server's default port rather than the panel's.

export function externalUrl(path: string, loc: { protocol: string; hostname: string }): string {
  return loc.protocol + '//' + loc.hostname + path;
}

export function openExternal(path: string): void {
  window.open(externalUrl(path, window.location), '_blank', 'noopener,noreferrer');
}
