import {
  autoresponderBody,
  autoresponderForm,
  dailyLimitText,
  formatText,
  newVacation,
  spamBody,
  spamForm,
  todayUTC,
  usageQuotaText,
  vacationForm,
} from './extrasLogic';
import { selectedIds, senderText, toggled } from './queueLogic';

describe('reply records', () => {
  it('sends a listed autoresponder back with every field, the interval empty when absent', () => {
    const listed = { name: 'info', cc: '', subject: 'Away', message: 'Hi\n', content_type: 'text/html', charset: 'UTF-8' };
    expect(autoresponderBody(autoresponderForm(listed))).toEqual({ ...listed, once_time: '' });
    expect(autoresponderBody({ ...autoresponderForm(listed), name: ' Sales ', cc: ' boss@x.test ' })).toMatchObject({
      name: 'sales',
      cc: 'boss@x.test',
    });
  });

  it.each([
    [{ content_type: 'text/html', charset: 'UTF-8' }, 'HTML, UTF-8'],
    [{ content_type: 'text/plain', charset: 'iso-8859-1' }, 'text, iso-8859-1'],
    [{}, 'text'],
  ])('formats %o as %s', (r, want) => expect(formatText(r)).toBe(want));

  it("dates a new vacation message today in UTC, also late in a local evening", () => {
    // 23:30 in UTC-5 is already the next day in UTC.
    expect(todayUTC(new Date('2025-08-01T23:30:00-05:00'))).toBe('2025-08-02');
    expect(newVacation(['bob', 'info'], '2025-08-02')).toEqual({
      name: 'bob',
      start_date: '2025-08-02',
      start_time: 'morning',
      end_date: '2025-08-02',
      end_time: 'evening',
      active: false,
      subject: '',
      message: '',
      content_type: 'text/plain',
      charset: 'iso-8859-1',
      once_time: '',
    });
    expect(vacationForm({ name: 'bob', active: true }).active).toBe(true);
  });
});

describe('spam settings', () => {
  it('sends the whole settings object, list lines trimmed and empty ones dropped', () => {
    const form = {
      ...spamForm({ where: 'spamfolder', required_hits: 4.5, high_score: 20, report_safe: 0, subject_tag: '[SPAM]' }),
      whitelist: ' *@friend.test \n\n  boss@x.test\n',
      blacklist: '',
    };
    expect(spamBody(form, true)).toEqual({
      enabled: true,
      where: 'spamfolder',
      required_hits: 4.5,
      high_score_block: false,
      high_score: 20,
      rewrite_subject: false,
      subject_tag: '[SPAM]',
      report_safe: 0,
      whitelist_from: ['*@friend.test', 'boss@x.test'],
      blacklist_from: [],
    });
    // An emptied number is sent as 0 for the server to judge.
    expect(spamBody({ ...form, high_score: ' ' }, false).high_score).toBe(0);
  });
});

describe('usage texts', () => {
  it.each([
    [{ name: 'a', quota_bytes: 0, send_limit: -1 }, 'unlimited', 'account default'],
    [{ name: 'a', quota_bytes: 52428800, send_limit: 250 }, '50.0 MB', '250'],
  ])('%o', (row, quota, limit) => {
    expect(usageQuotaText(row)).toBe(quota);
    expect(dailyLimitText(row)).toBe(limit);
  });
});

describe('mail queue', () => {
  it('shows a bounce sender as <>', () => {
    expect(senderText({ id: 'x', sender: '' })).toBe('<>');
    expect(senderText({ id: 'x' })).toBe('<>');
    expect(senderText({ id: 'x', sender: 'a@b.test' })).toBe('a@b.test');
  });

  it('sends only ticked messages still listed, in listing order', () => {
    const messages = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
    let sel = toggled([], 'c', true);
    sel = toggled(sel, 'gone', true);
    sel = toggled(sel, 'a', true);
    expect(selectedIds(messages, sel)).toEqual(['a', 'c']);
    expect(selectedIds(messages, toggled(sel, 'a', false))).toEqual(['c']);
  });
});
