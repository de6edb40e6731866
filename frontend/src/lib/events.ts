// How the backend's events land in the page's stores. Subscribed once at
// start-up and never removed; events sent before that are simply not seen.
import * as bridge from './bridge';
import type { DetectedInstall } from './bridge';
import {
  addDetectedInstall,
  bytesPerSec,
  currentFile,
  errorMsg,
  overallPct,
  phase,
  statusMsg,
  updateAvailable,
} from './stores';

export interface PageHooks {
  /** Called after a dropped installation was recorded; the page decides whether to open the dialog. */
  onDroppedInstall(inst: DetectedInstall): void;
}

export function subscribePageEvents(hooks: PageHooks): void {
  bridge.on('download:start', (p) => {
    phase.set('syncing');
    currentFile.set(p.file);
    statusMsg.set(`Downloading ${p.index}/${p.ofTotal}`);
  });
  bridge.on('download:progress', (p) => {
    overallPct.set(p.overallPct);
    bytesPerSec.set(p.bytesPerSec);
  });
  bridge.on('download:error', (p) => {
    phase.set('error');
    errorMsg.set(`${p.file}: ${p.message}`);
  });
  bridge.on('status:message', (text) => {
    statusMsg.set(text);
  });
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
