// How the backend's events land in the page's stores. Subscribed once at
// start-up and never removed. Progress comes from the whole-run reports
// (sync:progress, client:progress), each tied to its realm; the per-file
// events carry no realm and are not shown.
import * as bridge from './bridge';
import type { DetectedInstall } from './bridge';
import { applyProgress, applyRealmState, clientDownloadRealm } from './realms';
import { addDetectedInstall, errorMsg, statusMsg, updateAvailable } from './stores';

export interface PageHooks {
  /** Called after a dropped installation was recorded; the page decides whether to open the dialog. */
  onDroppedInstall(inst: DetectedInstall): void;
}

/** The realm events, subscribed before anything else so the shell's replay on connect is not missed. */
export function subscribeRealmEvents(): void {
  bridge.on('realm:state', (s) => applyRealmState(s));
  bridge.on('sync:progress', (p) => applyProgress(p.serverId, p));
  bridge.on('client:progress', (p) => {
    const id = clientDownloadRealm();
    if (id !== '') applyProgress(id, p);
  });
}

export function subscribePageEvents(hooks: PageHooks): void {
  bridge.on('drop:install', (inst) => {
    addDetectedInstall(inst);
    statusMsg.set(`Detected: ${inst.root}`);
    errorMsg.set('');
    hooks.onDroppedInstall(inst);
  });
  bridge.on('drop:error', (text) => {
    errorMsg.set(text);
  });
  bridge.on('update:available', (p) => {
    updateAvailable.set(p);
  });
}
