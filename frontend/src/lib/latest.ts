// Answers that arrive after the player has moved on. Calls are never
// cancelled, so an answer for a realm that is no longer selected (or an older
// answer overtaken by a newer request for the same realm) must be dropped on
// arrival, or it would describe the wrong realm.
import { get } from 'svelte/store';
import { selectedServerId } from './stores';

/**
 * One counter per call site. `begin(serverId)` numbers a new request and
 * returns a check that stays true only while that request is the newest one
 * of the site and its realm is still the selected one.
 */
export function latestRequest() {
  let newest = 0;
  return {
    begin(serverId: string): () => boolean {
      const mine = ++newest;
      return () => mine === newest && get(selectedServerId) === serverId;
    },
  };
}
