import { describe, expect, it } from 'vitest';
import { countText, countsRow, detailsLine, eventDetail, fromText, statusTone, trackingPath } from './logic';

describe('trackingPath', () => {
  it.each([
    ['', '', '/api/user/email/tracking?q=&status='],
    ['bob@bob.test', 'bounced', '/api/user/email/tracking?q=bob%40bob.test&status=bounced'],
    ['a&b=c d', '', '/api/user/email/tracking?q=a%26b%3Dc%20d&status='],
  ])('%j %j', (q, status, want) => {
    expect(trackingPath('/api/user/email/tracking', q, status)).toBe(want);
  });
});

describe('texts', () => {
  it.each([
    [{ messages: [{ id: 'a' }, { id: 'b' }], scanned: 40 }, '2 message(s) shown of 40 in the current mail log.'],
    [{ messages: null, scanned: 0 }, '0 message(s) shown of 0 in the current mail log.'],
    [{ messages: [{ id: 'a' }] }, '1 message(s) shown.'],
  ])('count %j', (reply, want) => {
    expect(countText(reply)).toBe(want);
  });

  it.each([
    ['delivered', 'good'],
    ['deferred', 'neutral'],
    ['received', 'neutral'],
    ['bounced', 'bad'],
    ['rejected', 'bad'],
    [undefined, 'bad'],
  ] as const)('status %j is %j', (status, tone) => {
    expect(statusTone(status)).toBe(tone);
  });

  it('details: size and host only when known; the null sender as <>', () => {
    expect(detailsLine({ id: 'x' })).toBe('Message id x');
    expect(detailsLine({ id: 'x', size: 0, host: '' })).toBe('Message id x');
    expect(detailsLine({ id: 'x', size: 2048, host: 'mx [192.0.2.1]' })).toBe('Message id x · 2 KB · from mx [192.0.2.1]');
    expect(fromText({ id: 'x', from: '' })).toBe('<>');
    expect(fromText({ id: 'x', from: 'a@b.test' })).toBe('a@b.test');
    expect(eventDetail({ detail: 'y'.repeat(450) })).toHaveLength(400);
    expect(eventDetail({})).toBe('');
  });

  it('counts of a day in column order, 0 when missing', () => {
    expect(countsRow({ bounced: 2, received: 1, other: 9 })).toEqual([0, 0, 2, 0, 1]);
    expect(countsRow(null)).toEqual([0, 0, 0, 0, 0]);
  });
});
