// The play strip's two actions. They live outside the component so the phase
// machine can be exercised without drawing anything.
import { get } from 'svelte/store';
import * as bridge from './bridge';
import { errorMsg, includeOptional, phase, selectedServerId, statusMsg } from './stores';

/** "Check Update": sync the selected realm's profile with its manifest. */
export async function checkUpdate(profileExists: boolean): Promise<void> {
  if (!profileExists || get(phase) === 'syncing') return;
  phase.set('syncing');
  errorMsg.set('');
  try {
    await bridge.SyncServer(get(selectedServerId), get(includeOptional));
    phase.set('idle');
    statusMsg.set('Up to date');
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
