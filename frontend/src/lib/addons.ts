// What the add-on cards show, worked out from the folders the backend last
// reported. Folder names on the player's disk may be in any letter case.
import type { AddonEntry } from './catalogue';
import type { TransferProgress } from './bridge';
import { roundPct } from './format';
import { progressPct, progressText } from './progress';

export type AddonBadge = 'Available' | 'Installed' | 'Disabled';

const DISABLED_SUFFIX = '.disabled';

export interface AddonState {
  present: boolean;
  enabled: boolean;
  badge: AddonBadge;
}

export function addonState(entry: Pick<AddonEntry, 'folders'>, installed: readonly string[]): AddonState {
  const names = new Set(installed.map((n) => n.toLowerCase()));
  const wanted = entry.folders.map((f) => f.toLowerCase());
  const enabled = wanted.some((f) => names.has(f));
  const present = enabled || wanted.some((f) => names.has(f + DISABLED_SUFFIX));
  return { present, enabled, badge: !present ? 'Available' : enabled ? 'Installed' : 'Disabled' };
}

export interface InstallProgress {
  /** Width of the bar, 0 to 100. */
  pct: number;
  step: string;
  /** "1.2 MB of 3.4 MB · 500.0 KB/s · 4 s left · file 1 of 1", once the transfer reports. */
  figures?: string;
}

/** A whole-transfer report of the add-on's install. */
export function progressFromTransfer(p: TransferProgress): InstallProgress {
  const pct = progressPct(p);
  return { pct, step: `Installing (${Math.min(100, roundPct(pct))}%)...`, figures: progressText(p) };
}

/** The bar never overshoots, but the text shows what the backend reported (a server that lied about the length). */
export function progressFromPct(raw: number): InstallProgress {
  const rounded = roundPct(raw);
  return { pct: Math.min(rounded, 100), step: `Installing (${rounded}%)...` };
}

export const INSTALL_START: InstallProgress = { pct: 0, step: 'Installing...' };
