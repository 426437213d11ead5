import { countsText, expiresText, securityTxtBody, securityTxtForm, stateTone } from './logic';

describe('security.txt form', () => {
  it('starts from the file, its mailto: prefixes removed', () => {
    const f = securityTxtForm(
      {
        domain: 'bob.test',
        state: 'valid',
        file: { contact: ['mailto:sec@bob.test', 'https://bob.test/r'], preferred_languages: 'he', policy: 'https://bob.test/p' },
      },
      'owner@bob.test',
    );
    expect(f).toEqual({ contacts: 'sec@bob.test\nhttps://bob.test/r', languages: 'he', policy: 'https://bob.test/p', days: '365' });
  });

  it('starts a missing file from the default contact and English', () => {
    expect(securityTxtForm({ domain: 'bob.test', state: 'missing' }, 'owner@bob.test')).toEqual({
      contacts: 'owner@bob.test',
      languages: 'en',
      policy: '',
      days: '365',
    });
  });

  it('sends trimmed contact lines without empty ones and the days as a number', () => {
    expect(
      securityTxtBody('bob.test', { contacts: ' a@bob.test \n\n  \ntel:+1\n', languages: 'en', policy: '', days: ' 30 ' }),
    ).toEqual({ domain: 'bob.test', contact: ['a@bob.test', 'tel:+1'], languages: 'en', policy: '', expires_days: 30 });
    expect(securityTxtBody('x.test', { contacts: '', languages: '', policy: '', days: 'soon' }).expires_days).toBe(0);
  });
});

describe('security.txt listing', () => {
  it('hides the zero time and picks the badge tone', () => {
    expect(expiresText('0001-01-01T00:00:00Z')).toBe('');
    expect(expiresText(undefined)).toBe('');
    expect(expiresText('2027-01-01T00:00:00Z')).toBe('2027-01-01T00:00:00Z');
    expect(['valid', 'missing', 'expired', 'invalid'].map(stateTone)).toEqual(['good', 'plain', 'bad', 'bad']);
  });

  it('counts in the fixed order with missing counts as 0', () => {
    expect(countsText({ missing: 3, valid: 1 })).toBe('1 valid · 0 expired · 0 invalid · 3 missing');
    expect(countsText({})).toBe('0 valid · 0 expired · 0 invalid · 0 missing');
  });
});
