// What the play strip and the settings dialog do for a realm. Each action
// names the realm it acts on, so a run keeps to its realm whatever the player
// selects meanwhile, and lives outside the components so it can be exercised
// without drawing anything.
import { get } from 'svelte/store';
import * as bridge from './bridge';
import {
  beginRun,
  clientDownloadRealm,
  continueRun,
  endRun,
  failureStatus,
  isRunning,
  realmViews,
  refreshRealmState,
  setStatus,
  viewOf,
} from './realms';
import { addDetectedInstall, errorMsg, includeOptional, servers } from './stores';

export const SYNC_CANCELLED = 'Sync cancelled — Check Update resumes it';
export const INSTALL_CANCELLED = 'Install cancelled — Check Update finishes it';
export const VERIFY_CANCELLED = 'Verify cancelled — nothing was changed by it';
export const CLIENT_DOWNLOAD_CANCELLED = 'Client download cancelled — downloading again resumes it';

function busy(id: string): boolean {
  return id === '' || isRunning(viewOf(get(realmViews), id));
}

/** "Check Update": bring the realm's files to its latest manifest (or finish an incomplete install). */
export async function checkUpdate(id: string): Promise<void> {
  if (busy(id)) return;
  beginRun(id, 'sync');
  try {
    await bridge.SyncServer(id, get(includeOptional));
    endRun(id, { text: 'Up to date', tone: 'good' });
  } catch (err) {
    endRun(id, failureStatus(err, SYNC_CANCELLED));
  }
  await refreshRealmState(id);
}

/** "Verify files": read every file again and repair what differs; the answer is the summary line. */
export async function verifyFiles(id: string): Promise<void> {
  if (busy(id)) return;
  beginRun(id, 'verify');
  try {
    const summary = await bridge.VerifyServer(id);
    endRun(id, { text: summary || 'Verified', tone: 'good' });
  } catch (err) {
    endRun(id, failureStatus(err, VERIFY_CANCELLED));
  }
  await refreshRealmState(id);
}

/** "Play": start the game. The backend refuses files it has not verified, with a sentence saying so. */
export async function play(id: string): Promise<void> {
  const v = viewOf(get(realmViews), id);
  if (id === '' || v.run !== null || isRunning(v)) return;
  beginRun(id, 'launch');
  try {
    await bridge.Play(id);
    endRun(id, { text: 'Wow.exe launched', tone: 'good' });
  } catch (err) {
    endRun(id, failureStatus(err, 'Launch cancelled'));
    // A refused pre-flight changes the realm's state (needs repair).
    await refreshRealmState(id);
  }
}

/** Stops the realm's running work: its sync, verify or install, or the client download made for it. */
export async function cancelRun(id: string): Promise<void> {
  const v = viewOf(get(realmViews), id);
  try {
    if (v.run === 'client') await bridge.CancelClientDownload();
    else await bridge.CancelSync(id);
  } catch (err) {
    setStatus(id, failureStatus(err, ''));
  }
}

/**
 * Installs the realm from a base installation: a new profile, or the existing
 * one pointed at `root`, then the sync that completes it. Answers whether the
 * realm ended up installed.
 */
export async function installRealm(id: string, root: string, hasProfile: boolean): Promise<boolean> {
  if (root === '') return false;
  const v = viewOf(get(realmViews), id);
  if (v.run === 'client') continueRun(id, 'install');
  else if (busy(id)) return false;
  else beginRun(id, 'install');
  errorMsg.set('');
  let ok = false;
  try {
    if (hasProfile) await bridge.ChangeInstallation(id, root);
    else await bridge.CreateProfile(id, root);
    await bridge.SyncServer(id, get(includeOptional));
    endRun(id, { text: 'Ready to play', tone: 'good' });
    ok = true;
  } catch (err) {
    endRun(id, failureStatus(err, INSTALL_CANCELLED));
  }
  await refreshRealmState(id, () => (ok || hasProfile ? 'ready' : 'none'));
  return ok;
}

/**
 * Downloads the full game client into `dest` for the realm, then installs the
 * realm from it. Answers the client's root, or "" when it did not arrive.
 */
export async function downloadClientFor(id: string, dest: string): Promise<string> {
  if (busy(id) || clientDownloadRealm() !== '') return '';
  beginRun(id, 'client');
  errorMsg.set('');
  try {
    const root = await bridge.DownloadAndExtractClient(dest);
    const inst = await bridge.ValidateInstall(root);
    addDetectedInstall(inst);
    return inst.root;
  } catch (err) {
    endRun(id, failureStatus(err, CLIENT_DOWNLOAD_CANCELLED));
    return '';
  }
}

async function profileExists(id: string): Promise<boolean> {
  try {
    return !!(await bridge.GetProfile(id))?.exists;
  } catch {
    return false;
  }
}

/**
 * "Download Game Client": asks for a folder, downloads the client into it
 * and installs the realm from it. Answers the client's root ("" when none
 * arrived) and whether the realm was installed (null when no install was
 * tried: nothing arrived, or the realm left the configuration meanwhile).
 */
export async function downloadClientAndInstall(id: string): Promise<{ root: string; installed: boolean | null }> {
  let dest: string;
  try {
    dest = await bridge.BrowseForFolder();
  } catch (err) {
    setStatus(id, failureStatus(err, ''));
    return { root: '', installed: null };
  }
  if (!dest) return { root: '', installed: null };
  const root = await downloadClientFor(id, dest);
  if (root === '') return { root, installed: null };
  if (!get(servers).some((s) => s.id === id)) {
    endRun(id, { text: `Game client ready at ${root}`, tone: 'good' });
    return { root, installed: null };
  }
  return { root, installed: await installRealm(id, root, await profileExists(id)) };
}
