// What a player reads when something failed: a sentence that says what to do,
// first, and the backend's own text behind "Details" for a report.
import type { Failure } from './bridge';

export interface PlayerError {
  /** The sentence to lead with. */
  sentence: string;
  /** The backend's full text when it says more than the sentence; "" otherwise. */
  details: string;
}

// Backend texts that have a better sentence of their own. The kind alone does
// not tell these apart from other failures of the same kind.
const KNOWN_TEXTS: { match: RegExp; sentence: string }[] = [
  {
    match: /not found in PATH: install Wine/,
    sentence: 'Wine is not installed: install it, or set WINE to the Wine program',
  },
];

const BY_KIND: Partial<Record<Failure['kind'], string>> = {
  'disk-full': 'Not enough free disk space: free some space, then try again',
  permission: 'The launcher may not write to the game folder: check its permissions, then try again',
  network: 'The realm could not be reached: check your connection, then try again',
  stalled: 'The download stalled: Check Update resumes it',
  'http-status': 'The realm refused a download: try again later',
  digest: 'A downloaded file did not match the realm’s list: Check Update fetches it again',
  signature: 'The realm’s file list is not signed by this realm: nothing was changed',
  busy: 'This realm is busy with another task: wait until it ends',
};

export function playerError(f: Failure): PlayerError {
  const known = KNOWN_TEXTS.find((k) => k.match.test(f.message));
  const sentence = known?.sentence ?? BY_KIND[f.kind] ?? f.message;
  return { sentence, details: sentence === f.message ? '' : f.message };
}
