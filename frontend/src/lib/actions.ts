// The play strip's two actions. They live outside the component so the phase
// machine can be exercised without drawing anything.
import { get, writable } from 'svelte/store';
import * as bridge from './bridge';
import { errorMsg, includeOptional, phase, selectedServerId, statusMsg } from './stores';

/** The realm whose sync runs ('' when none), so Cancel stops that sync even after the player chose another realm. */
export const syncingServerId = writable('');
/** The full client download is running. */
export const clientDownloading = writable(false);

export const SYNC_CANCELLED = 'Sync cancelled — Check Update resumes it';
export const CLIENT_DOWNLOAD_CANCELLED = 'Client download cancelled — downloading again resumes it';

/** A call stopped by a cancel fails with a text that says so. */
export function wasCancelled(text: string): boolean {
  return text.includes('cancelled');
}

/** Runs `SyncServer` for `serverId`, known to Cancel while it runs. */
export async function runSync(serverId: string, full: boolean): Promise<void> {
  syncingServerId.set(serverId);
  try {
    await bridge.SyncServer(serverId, full);
  } finally {
    syncingServerId.set('');
  }
}

/** Runs `DownloadAndExtractClient`, known to Cancel while it runs. */
export async function runClientDownload(dest: string): Promise<string> {
  clientDownloading.set(true);
  try {
    return await bridge.DownloadAndExtractClient(dest);
  } finally {
    clientDownloading.set(false);
  }
}

/**
 * A failed sync or download: an error shows in the error line; a cancel shows
 * `cancelledText` as a plain status instead. Either way the phase is "error",
 * so the buttons are those of a failed sync (Check Update available).
 */
export function showFailure(err: unknown, cancelledText = SYNC_CANCELLED): void {
  const text = bridge.failureText(err);
  phase.set('error');
  if (wasCancelled(text)) {
    errorMsg.set('');
    statusMsg.set(cancelledText);
  } else {
    errorMsg.set(text);
  }
}

/** The strip's "Cancel": stops whatever drives the progress display. */
export async function cancelRunning(): Promise<void> {
  const id = get(syncingServerId);
  try {
    if (id !== '') await bridge.CancelSync(id);
    if (get(clientDownloading)) await bridge.CancelClientDownload();
  } catch (err) {
    errorMsg.set(bridge.failureText(err));
  }
}

/** "Check Update": sync the selected realm's profile with its manifest. */
export async function checkUpdate(profileExists: boolean): Promise<void> {
  if (!profileExists || get(phase) === 'syncing') return;
  phase.set('syncing');
  errorMsg.set('');
  try {
    await runSync(get(selectedServerId), get(includeOptional));
    phase.set('idle');
    statusMsg.set('Up to date');
  } catch (err) {
    showFailure(err);
  }
}

/**
 * "Verify files": read every file of the selected realm's profile again,
 * whatever the last sync remembered, and repair what differs. It runs and
 * shows its progress like a sync.
 */
export async function verifyFiles(profileExists: boolean): Promise<void> {
  if (!profileExists || get(phase) === 'syncing') return;
  phase.set('syncing');
  errorMsg.set('');
  try {
    const summary = await bridge.VerifyServer(get(selectedServerId));
    phase.set('idle');
    statusMsg.set(summary);
  } catch (err) {
    phase.set('error');
    errorMsg.set(bridge.failureText(err));
  }
}

/** The text a failed launch put on show, so that a launch that works can take it down again. */
let launchError = '';

/** "Play": start the game from the selected realm's profile. An earlier error stays on show. */
export async function play(profileExists: boolean): Promise<void> {
  if (!profileExists || get(phase) !== 'idle') return;
  phase.set('launching');
  // "Check Update" stays usable while the game starts. When a sync has taken
  // over meanwhile, the launch's answer must not end the sync's progress display
  // or re-enable the buttons, so it only moves the phase out of "launching".
  try {
    await bridge.Play(get(selectedServerId));
    // The error line no longer applies once a retry has worked; errors of
    // anything else stay on show, as a launch does not clear them.
    if (launchError !== '' && get(errorMsg) === launchError) errorMsg.set('');
    launchError = '';
    statusMsg.set('Wow.exe launched');
    if (get(phase) === 'launching') phase.set('idle');
  } catch (err) {
    // A launch that failed (Wine missing, say) changed no file: the profile is
    // as playable as before, so Play stays available once the player has
    // mended the cause, and the error line says what went wrong.
    if (get(phase) === 'launching') phase.set('idle');
    launchError = bridge.failureText(err);
    errorMsg.set(launchError);
  }
}
