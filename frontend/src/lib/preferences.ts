// The player's launcher settings as a store: read once, then kept current by
// "settings:changed" (a change made in another page instance shows here too).
import { writable, type Readable } from 'svelte/store';
import * as bridge from './bridge';
import type { LauncherSettings } from './bridge';

const store = writable<LauncherSettings | null>(null);
let started = false;

/** The settings; null until the first answer. */
export function launcherSettings(): Readable<LauncherSettings | null> {
  if (!started) {
    started = true;
    bridge.onSettingsChanged((s) => store.set(s));
    bridge
      .GetSettings()
      .then((s) => store.set(s))
      .catch((err) => console.error('Failed to read the settings:', err));
  }
  return store;
}

/** Applies a change; the answer (every setting) becomes the store's value. Rejects as the bridge does. */
export async function changeSettings(changes: Partial<LauncherSettings>): Promise<void> {
  store.set(await bridge.SetSettings(changes));
}

/** A limit typed by the player: a whole number of KiB/s, 0 for none; null when it is not one. */
export function parseLimit(text: string): number | null {
  const t = text.trim();
  if (t === '') return 0;
  if (!/^\d{1,8}$/.test(t)) return null;
  return Number(t);
}
