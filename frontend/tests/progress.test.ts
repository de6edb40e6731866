import { describe, expect, it } from 'vitest';
import { progressPct, progressText } from '../src/lib/progress';
import { playerError } from '../src/lib/errors';
import { failureOf } from '../src/lib/bridge';

const MB = 1024 * 1024;
const p = (over: Record<string, number | string>) => ({
  doneBytes: 0,
  totalBytes: 0,
  fileIndex: 0,
  fileCount: 0,
  path: '',
  bytesPerSec: 0,
  etaSeconds: -1,
  ...over,
});

describe('progress a player can read', () => {
  it.each([
    [null, 'Preparing…', 0],
    [p({ totalBytes: 45.1 * MB, fileCount: 4 }), '0 B of 45.1 MB', 0],
    [
      p({
        doneBytes: 12.3 * MB,
        totalBytes: 45.1 * MB,
        fileIndex: 2,
        fileCount: 4,
        bytesPerSec: 1.5 * MB,
        etaSeconds: 20,
      }),
      '12.3 MB of 45.1 MB · 1.5 MB/s · 20 s left · file 2 of 4',
      27.27,
    ],
    [
      p({ doneBytes: 10, totalBytes: 100, etaSeconds: 185, fileIndex: 1, fileCount: 1 }),
      '10 B of 100 B · 3 min 5 s left · file 1 of 1',
      10,
    ],
    [p({ doneBytes: 1, totalBytes: 2, etaSeconds: 3 * 3600 + 60 }), '1 B of 2 B · 3 h 1 min left', 50],
    // A server that sends more than it announced never pushes the bar past its end.
    [p({ doneBytes: 150, totalBytes: 100, fileIndex: 5, fileCount: 4 }), '150 B of 100 B · file 4 of 4', 100],
    // Nothing to fetch: the run is complete once its last file is counted.
    [p({ fileIndex: 3, fileCount: 3 }), '0 B of 0 B · file 3 of 3', 100],
  ])('%j → "%s", %d %%', (report, text, pct) => {
    expect(progressText(report)).toBe(text);
    expect(progressPct(report)).toBeCloseTo(pct, 1);
  });
});

describe('failures', () => {
  it.each([
    ['a plain string of an older shell', 'boom', { message: 'boom', kind: 'internal' }],
    ['a kind the page knows', { message: 'x', kind: 'disk-full' }, { message: 'x', kind: 'disk-full' }],
    ['an unknown kind', { message: 'x', kind: 'weird' }, { message: 'x', kind: 'internal' }],
    ['an Error', new Error('bridge down'), { message: 'bridge down', kind: 'internal' }],
  ])('%s', (_what, err, want) => {
    expect(failureOf(err)).toEqual(want);
  });

  it('leads with the player’s sentence and keeps the backend text for Details', () => {
    const wine =
      'start Wow.exe: "wine" not found in PATH: install Wine to play on this system, or set WINE to the Wine program';
    expect(playerError({ message: wine, kind: 'not-found' })).toEqual({
      sentence: 'Wine is not installed: install it, or set WINE to the Wine program',
      details: wine,
    });
    const repair = '3 files of Taldrove Demo are missing or changed: press Check Update to repair';
    expect(playerError({ message: repair, kind: 'needs-repair' })).toEqual({ sentence: repair, details: '' });
    expect(playerError({ message: 'write Data/x: No space left on device', kind: 'disk-full' }).sentence).toMatch(
      /^Not enough free disk space/,
    );
  });
});
