// The Connect tab's status box. A check asks the status service and then times
// a connection to the logon server; the box believes the logon server over the
// status service, because a realm nobody can log in to is offline to a player.
import type { ServerStatusDTO } from './bridge';

export type StatusColor = '--fg-faint' | '--status-success' | '--status-error';

export interface RealmStatus {
  latencyMs: number | null;
  onlinePlayers: number;
  statusText: 'Checking...' | 'Online' | 'Offline';
  statusColor: StatusColor;
}

export const INITIAL_STATUS: RealmStatus = {
  latencyMs: null,
  onlinePlayers: 0,
  statusText: 'Checking...',
  statusColor: '--fg-faint',
};

export type Outcome<T> = { ok: true; value: T } | { ok: false };

/**
 * The box after one check. `ping` is absent when the status call failed,
 * because the check then stops before timing the logon server.
 */
export function statusAfterCheck(
  prev: RealmStatus,
  status: Outcome<ServerStatusDTO | null | undefined>,
  ping?: Outcome<number>,
): RealmStatus {
  const offline = { statusText: 'Offline', statusColor: '--status-error' } as const;
  if (!status.ok) return { ...prev, ...offline, latencyMs: null };
  let next: RealmStatus = { ...prev };
  const s = status.value;
  if (s && s.success) {
    next.onlinePlayers = s.onlinePlayers;
    next = { ...next, ...(s.isOnline ? { statusText: 'Online', statusColor: '--status-success' } : offline) };
  } else {
    next = { ...next, ...offline };
  }
  if (!ping || !ping.ok) return { ...next, ...offline, latencyMs: null };
  return { ...next, latencyMs: ping.value >= 0 ? ping.value : null };
}

async function outcome<T>(p: () => Promise<T>): Promise<Outcome<T>> {
  try {
    return { ok: true, value: await p() };
  } catch {
    return { ok: false };
  }
}

/** Runs one check against the backend and hands the new box to `apply`. */
export async function runStatusCheck(
  ops: { getStatus: () => Promise<ServerStatusDTO | null>; ping: () => Promise<number> },
  current: () => RealmStatus,
  apply: (s: RealmStatus) => void,
): Promise<void> {
  const status = await outcome(ops.getStatus);
  const ping = status.ok ? await outcome(ops.ping) : undefined;
  // Read the box only now: an overlapping check may have written it meanwhile.
  apply(statusAfterCheck(current(), status, ping));
}
