import { canStart, EMPTY_FORM, startBody, withoutPasswords } from './logic';

describe('IMAP Sync form', () => {
  const form = { ...EMPTY_FORM, mailbox: 'info@bob.test', localPassword: 'a', host: ' imap.old.test ', remoteUser: 'u', remotePassword: 'b' };

  it('starts only with a mailbox and a host', () => {
    expect(canStart(EMPTY_FORM)).toBe(false);
    expect(canStart({ ...EMPTY_FORM, mailbox: 'info@bob.test', host: '  ' })).toBe(false);
    expect(canStart(form)).toBe(true);
  });

  it('sends the port as a number and the certificate choice', () => {
    expect(startBody(form)).toEqual({
      direction: 'import',
      mailbox: 'info@bob.test',
      local_password: 'a',
      remote_host: 'imap.old.test',
      remote_port: 993,
      remote_user: 'u',
      remote_password: 'b',
      ssl: true,
      insecure_tls: false,
    });
    expect(startBody({ ...form, port: '', insecureTLS: true })).toMatchObject({ remote_port: 0, insecure_tls: true });
    expect(startBody({ ...form, port: '14.3' }).remote_port).toBe(0);
  });

  it('empties both passwords after a start', () => {
    expect(withoutPasswords(form)).toEqual({ ...form, localPassword: '', remotePassword: '' });
  });
});
