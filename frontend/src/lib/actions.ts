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

/** "Play": start the game from the selected realm's profile. An earlier error stays on show. */
export async function play(profileExists: boolean): Promise<void> {
  if (!profileExists || get(phase) !== 'idle') return;
  phase.set('launching');
  // "Check Update" stays usable while the game starts. When a sync has taken
  // over meanwhile, the launch's answer must not end the sync's progress display
  // or re-enable the buttons, so it only moves the phase out of "launching".
  try {
    await bridge.Play(get(selectedServerId));
    statusMsg.set('Wow.exe launched');
    if (get(phase) === 'launching') phase.set('idle');
  } catch (err) {
    if (get(phase) === 'launching') phase.set('error');
    errorMsg.set(bridge.failureText(err));
  }
}
