// The page's shared state, one group per concern. Each store is made by
// `pageStore`, which also knows how to put it back to its load-time value,
// so resetting the page lists nothing twice.
import { writable, type Writable } from 'svelte/store';
import type { DetectedInstall, RealmError, RealmStateName, Server, TransferProgress, UpdatePayload } from './bridge';

const resets: (() => void)[] = [];

function pageStore<T>(initial: () => T): Writable<T> {
  const store = writable(initial());
  resets.push(() => store.set(initial()));
  return store;
}

/** Work the page started for a realm and is waiting for. */
export type RunKind = 'sync' | 'verify' | 'install' | 'client' | 'launch';

export interface RealmStatus {
  text: string;
  /** good: it worked; neutral: the player stopped it; error: it failed. */
  tone: 'good' | 'neutral' | 'error';
  /** The backend's full text behind a shortened error sentence. */
  details?: string;
}

export interface RealmView {
  /** The backend's word on the realm's files; null until it has answered. */
  state: RealmStateName | null;
  lastError: RealmError | null;
  run: RunKind | null;
  /** The running transfer's last report; null from the start of a run until its first report. */
  progress: TransferProgress | null;
  status: RealmStatus | null;
}

// The realms: the configured list, the one shown, and each realm's own view
// (its state, run, progress and status; lib/realms.ts works on it).
export const servers = pageStore<Server[]>(() => []);
/** "" while no realm is selected. */
export const selectedServerId = pageStore(() => '');
export const realmViews = pageStore<Record<string, RealmView>>(() => ({}));
export const updateAvailable = pageStore<UpdatePayload | null>(() => null);

// The game installations the page knows of (lib/installations.ts).
export const detectedInstalls = pageStore<DetectedInstall[]>(() => []);

// The player's choice for the next sync.
export const includeOptional = pageStore(() => false);

// Page-wide notes, shown when the realm has nothing of its own to say.
/** A page-wide note (a dropped installation). */
export const statusMsg = pageStore(() => '');
/** A page-wide error (a path that failed validation, a bad drop); "" means none. */
export const errorMsg = pageStore(() => '');

/** Puts every store back to its load-time value; tests start from a fresh page. */
export function resetStores(): void {
  for (const reset of resets) reset();
}

/**
 * Adds an installation the page itself found. An entry with the same root
 * (exact text) is kept as it is, so re-validating a folder never duplicates it.
 */
export function addDetectedInstall(inst: DetectedInstall): void {
  detectedInstalls.update((list) => (list.some((i) => i.root === inst.root) ? list : [...list, inst]));
}

/** The disks' search results first, then what the page learned meanwhile (a drop), without repeats. */
export function mergeFoundInstalls(found: DetectedInstall[]): void {
  detectedInstalls.update((list) => [...found, ...list.filter((i) => !found.some((f) => f.root === i.root))]);
}
