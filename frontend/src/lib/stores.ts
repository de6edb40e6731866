import { writable } from 'svelte/store';
import type { DetectedInstall, Server, UpdatePayload } from './bridge';

export type Phase = 'idle' | 'syncing' | 'launching' | 'error';

export const phase = writable<Phase>('idle');
/** Status line of the play strip, shown when there is no error. */
export const statusMsg = writable('');
export const currentFile = writable('');
export const overallPct = writable(0);
export const bytesPerSec = writable(0);
export const servers = writable<Server[]>([]);
/** "" while no realm is selected. */
export const selectedServerId = writable('');
export const detectedInstalls = writable<DetectedInstall[]>([]);
/** "" means no error is on show. */
export const errorMsg = writable('');
export const includeOptional = writable(false);
export const updateAvailable = writable<UpdatePayload | null>(null);

/** Puts every store back to its load-time value; tests start from a fresh page. */
export function resetStores(): void {
  phase.set('idle');
  statusMsg.set('');
  currentFile.set('');
  overallPct.set(0);
  bytesPerSec.set(0);
  servers.set([]);
  selectedServerId.set('');
  detectedInstalls.set([]);
  errorMsg.set('');
  includeOptional.set(false);
  updateAvailable.set(null);
}

/**
 * Adds an installation the page itself found. An entry with the same root
 * (exact text) is kept as it is, so re-validating a folder never duplicates it.
 */
export function addDetectedInstall(inst: DetectedInstall): void {
  detectedInstalls.update((list) => (list.some((i) => i.root === inst.root) ? list : [...list, inst]));
}
