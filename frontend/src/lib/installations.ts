// The game installations the page knows of: found on the disks, typed,
// picked in a folder dialog or dropped on the window. Each step that fails
// says why in the page-wide error line and leaves the list as it was.
import * as bridge from './bridge';
import type { DetectedInstall } from './bridge';
import { addDetectedInstall, detectedInstalls, errorMsg } from './stores';

/** "Rescan disks": the list becomes what the search finds now. */
export async function rescanInstalls(): Promise<void> {
  try {
    detectedInstalls.set((await bridge.DetectInstalls()) ?? []);
  } catch (err) {
    errorMsg.set(bridge.failureText(err));
  }
}

/** A typed folder, checked by the backend; answers the installation it holds, or null. */
export async function validateTyped(path: string): Promise<DetectedInstall | null> {
  if (path === '') return null;
  try {
    return adopt(await bridge.ValidateInstall(path));
  } catch (err) {
    errorMsg.set(`Invalid install: ${bridge.failureText(err)}`);
    return null;
  }
}

/** A folder picked in the system's dialog; null when the player closed it or the folder is no installation. */
export async function browseForInstall(): Promise<DetectedInstall | null> {
  try {
    const inst = await bridge.BrowseForInstall();
    return inst ? adopt(inst) : null;
  } catch (err) {
    errorMsg.set(`Invalid install: ${bridge.failureText(err)}`);
    return null;
  }
}

function adopt(inst: DetectedInstall): DetectedInstall {
  addDetectedInstall(inst);
  errorMsg.set('');
  return inst;
}
