import { writable } from 'svelte/store';
import type { DetectedInstall, Server, UpdatePayload } from './bridge';
import type { RealmView } from './realms';

/** A page-wide note (a dropped installation), shown when the realm has nothing of its own to say. */
export const statusMsg = writable('');
export const servers = writable<Server[]>([]);
/** "" while no realm is selected. */
export const selectedServerId = writable('');
export const detectedInstalls = writable<DetectedInstall[]>([]);
/** A page-wide error (a path that failed validation, a bad drop); "" means none. */
export const errorMsg = writable('');
export const includeOptional = writable(false);
export const updateAvailable = writable<UpdatePayload | null>(null);

/** Each realm's own view (lib/realms.ts works on it). */
export const realmViews = writable<Record<string, RealmView>>({});

/** Puts every store back to its load-time value; tests start from a fresh page. */
export function resetStores(): void {
  statusMsg.set('');
  servers.set([]);
  selectedServerId.set('');
  detectedInstalls.set([]);
  errorMsg.set('');
  includeOptional.set(false);
  updateAvailable.set(null);
  realmViews.set({});
}

/**
 * Adds an installation the page itself found. An entry with the same root
 * (exact text) is kept as it is, so re-validating a folder never duplicates it.
 */
export function addDetectedInstall(inst: DetectedInstall): void {
  detectedInstalls.update((list) => (list.some((i) => i.root === inst.root) ? list : [...list, inst]));
}
