// What the page knows of each realm, kept apart per realm: the backend's state
// of its files, the work this page started for it, that work's progress, and
// the last outcome. Everything the hero, the play strip and the dialog show
// for a realm comes from its own entry, so nothing of one realm shows on another.
import { derived, get } from 'svelte/store';
import * as bridge from './bridge';
import type { RealmStateDTO, RealmStateName, TransferProgress } from './bridge';
import { playerError } from './errors';
import { realmViews, selectedServerId, servers, type RealmStatus, type RealmView, type RunKind } from './stores';

export { realmViews };

export type { RealmStatus, RealmView, RunKind } from './stores';

const EMPTY: RealmView = { state: null, lastError: null, run: null, progress: null, status: null };

export function viewOf(all: Record<string, RealmView>, id: string): RealmView {
  return all[id] ?? EMPTY;
}

function update(id: string, change: (v: RealmView) => Partial<RealmView>): void {
  realmViews.update((all) => {
    const v = viewOf(all, id);
    return { ...all, [id]: { ...v, ...change(v) } };
  });
}

/** A transfer is going on for the realm: one the page started, or one the backend reports (another window, the CLI). */
export function isRunning(v: RealmView): boolean {
  return (v.run !== null && v.run !== 'launch') || v.state === 'syncing' || v.state === 'verifying';
}

/** The realm's files may be played: the backend says they are complete. */
export function isPlayable(v: RealmView): boolean {
  return v.state === 'ready' || v.state === 'update-available';
}

/** The realm has a profile whose files Check Update can bring up to date or finish. */
export function canCheckUpdate(v: RealmView): boolean {
  return v.state !== null && v.state !== 'none' && !isRunning(v);
}

export function applyRealmState(s: RealmStateDTO): void {
  if (!s || typeof s.serverId !== 'string') return;
  update(s.serverId, (v) => {
    const wasRunning = v.state === 'syncing' || v.state === 'verifying';
    const nowRunning = s.state === 'syncing' || s.state === 'verifying';
    // A run the page did not start begins from nothing, never from an earlier run's figure.
    const progress = nowRunning && !wasRunning && v.run === null ? null : v.progress;
    return { state: s.state, lastError: s.lastError ?? null, progress };
  });
}

export function applyProgress(id: string, p: TransferProgress): void {
  update(id, (v) => (isRunning(v) ? { progress: p } : {}));
}

/** Marks the start of a run; its progress starts at nothing and the last outcome is gone. */
export function beginRun(id: string, run: RunKind): void {
  update(id, (v) => ({ run, status: null, progress: run === 'launch' ? v.progress : null }));
}

/** Moves a running realm on to its next step (a client download followed by its install). */
export function continueRun(id: string, run: RunKind): void {
  update(id, () => ({ run, progress: null }));
}

export function endRun(id: string, status: RealmStatus | null): void {
  update(id, () => ({ run: null, progress: null, status }));
}

export function setStatus(id: string, status: RealmStatus | null): void {
  update(id, () => ({ status }));
}

/** The outcome of a failed run: a cancel is the player's own doing and reads neutral. */
export function failureStatus(err: unknown, cancelledText: string): RealmStatus {
  const f = bridge.failureOf(err);
  if (f.kind === 'cancelled') return { text: cancelledText, tone: 'neutral' };
  const e = playerError(f);
  return { text: e.sentence, tone: 'error', details: e.details || undefined };
}

/**
 * Asks the backend for the realm's state. A backend without the operation
 * leaves the page on what the profile check says (`fallback`).
 */
export async function refreshRealmState(id: string, fallback?: () => RealmStateName): Promise<void> {
  if (id === '') return;
  try {
    applyRealmState(await bridge.GetRealmState(id));
  } catch {
    if (fallback) update(id, () => ({ state: fallback() }));
  }
}

/** The selected realm's view. */
export const shownRealm = derived([realmViews, selectedServerId], ([$all, $id]) => viewOf($all, $id));

/** Realms other than the shown one that have a transfer going on, with their names. */
export const otherRunning = derived([realmViews, selectedServerId, servers], ([$all, $id, $servers]) =>
  $servers
    .filter((s) => s.id !== $id && isRunning(viewOf($all, s.id)))
    .map((s) => ({ id: s.id, name: s.name, view: viewOf($all, s.id) })),
);

/** Which realm a client download runs for, if any. */
export function clientDownloadRealm(): string {
  const all = get(realmViews);
  return Object.keys(all).find((id) => all[id].run === 'client') ?? '';
}

export const INCOMPLETE_TEXT = 'Install incomplete — Check Update finishes it';

export interface LineText {
  text: string;
  tone: 'good' | 'neutral' | 'error' | 'muted';
  details?: string;
}

/** The realm's status line when no transfer runs: its last outcome, else what its files are. */
export function realmLine(v: RealmView): LineText {
  if (v.status) return v.status;
  const err = v.lastError && v.lastError.kind !== 'cancelled' ? v.lastError : null;
  if (err) {
    const e = playerError({ message: err.text, kind: err.kind });
    return { text: e.sentence, tone: 'error', details: e.details || undefined };
  }
  switch (v.state) {
    case 'none':
      return { text: 'Setup required for this realm', tone: 'muted' };
    case 'incomplete':
      return { text: INCOMPLETE_TEXT, tone: 'neutral' };
    case 'update-available':
      return { text: 'Update available — Check Update fetches it', tone: 'neutral' };
    case 'ready':
      return { text: 'Ready for battle', tone: 'muted' };
    default:
      return { text: 'Checking this realm…', tone: 'muted' };
  }
}

/** What a running transfer of the realm is, in a few words. */
export function runLabel(v: RealmView): string {
  switch (v.run) {
    case 'client':
      return 'Downloading game client';
    case 'install':
      return 'Installing';
    case 'verify':
      return 'Verifying files';
    default:
      return v.state === 'verifying' ? 'Verifying files' : 'Updating';
  }
}

/** The hero's one-word state of the realm's files. */
export function heroLabel(v: RealmView): string {
  if (v.run === 'client' || v.run === 'install') return 'Installing';
  switch (v.state) {
    case 'none':
      return 'Setup required';
    case 'incomplete':
      return 'Install incomplete';
    case 'ready':
      return 'Installed';
    case 'update-available':
      return 'Update available';
    case 'syncing':
      return 'Updating';
    case 'verifying':
      return 'Verifying';
    default:
      return 'Checking';
  }
}
