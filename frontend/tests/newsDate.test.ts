// Runs the date formatting under several real time zones: Node re-reads the
// zone when TZ is assigned, so each case really moves the clock's zone.
import { afterAll, describe, expect, it } from 'vitest';
import { formatNewsDate } from '../src/lib/news';

// The page's typings leave Node out; this test only needs the environment.
declare const process: { env: Record<string, string | undefined> };

const originalTz = process.env.TZ;
afterAll(() => {
  if (originalTz === undefined) delete process.env.TZ;
  else process.env.TZ = originalTz;
});

describe.each([
  // Far west and far east of Greenwich: a bare date read as a UTC or local
  // moment lands on a different day in one of them.
  { tz: 'America/Los_Angeles', momentDay: 'May 12, 2026' },
  { tz: 'Pacific/Kiritimati', momentDay: 'May 13, 2026' },
])('in $tz', ({ tz, momentDay }) => {
  it('a bare date is that calendar day; a moment is the local day', () => {
    process.env.TZ = tz;
    expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe(tz);
    expect(formatNewsDate('2026-05-12', 'en-US')).toBe('May 12, 2026');
    expect(formatNewsDate('2026-01-01', 'en-US')).toBe('Jan 1, 2026');
    expect(formatNewsDate('2026-05-12T20:00:00Z', 'en-US')).toBe(momentDay);
  });
});

it.each([
  ['', ''],
  ['soon', 'soon'],
  ['2026-02-31', '2026-02-31'],
  ['2026-13-01', '2026-13-01'],
])('%j is shown as %j', (text, shown) => {
  expect(formatNewsDate(text, 'en-US')).toBe(shown);
});
