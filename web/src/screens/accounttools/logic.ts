// The pure parts of the security.txt and name-server screens: what the forms
// start with and the bodies they send.

export interface SecurityTxtFile {
  contact?: string[];
  preferred_languages?: string;
  policy?: string;
  expires?: string;
}

export interface SecurityTxtStatus {
  user?: string;
  domain: string;
  state: string;
  problem?: string;
  file?: SecurityTxtFile;
}

export interface SecurityTxtForm {
  contacts: string;
  languages: string;
  policy: string;
  days: string;
}

/** The edit form of a domain: the file's values, else the defaults. */
export function securityTxtForm(status: SecurityTxtStatus, defaultContact: string): SecurityTxtForm {
  const contacts = (status.file?.contact ?? []).map((c) => (c.startsWith('mailto:') ? c.slice(7) : c));
  return {
    contacts: contacts.length > 0 ? contacts.join('\n') : defaultContact,
    languages: status.file?.preferred_languages || 'en',
    policy: status.file?.policy ?? '',
    days: '365',
  };
}

/** The write body: contact lines trimmed with empty ones dropped, the days as a number. */
export function securityTxtBody(domain: string, form: SecurityTxtForm) {
  const days = Number(form.days.trim());
  return {
    domain,
    contact: form.contacts
      .split('\n')
      .map((l) => l.trim())
      .filter((l) => l !== ''),
    languages: form.languages,
    policy: form.policy,
    expires_days: Number.isFinite(days) ? days : 0,
  };
}

/** The expiry as shown: nothing for the zero time. */
export function expiresText(expires: string | undefined): string {
  return !expires || expires.startsWith('0001') ? '' : expires;
}

/** The badge look of a state: "valid" good, "missing" plain, any other bad. */
export function stateTone(state: string): 'good' | 'plain' | 'bad' {
  if (state === 'valid') return 'good';
  if (state === 'missing') return 'plain';
  return 'bad';
}

/** The report's subtitle: the four counts in a fixed order, a missing one as 0. */
export function countsText(counts: Record<string, number> | undefined): string {
  return ['valid', 'expired', 'invalid', 'missing'].map((k) => `${counts?.[k] ?? 0} ${k}`).join(' · ');
}
