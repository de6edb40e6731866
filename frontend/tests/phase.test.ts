import { beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { checkUpdate, play } from '../src/lib/actions';
import { subscribePageEvents } from '../src/lib/events';
import {
  bytesPerSec,
  currentFile,
  detectedInstalls,
  errorMsg,
  includeOptional,
  overallPct,
  phase,
  resetStores,
  selectedServerId,
  statusMsg,
  updateAvailable,
  type Phase,
} from '../src/lib/stores';
import { deferred, install, installMockBridge, type MockBridge } from './mockBridge';

let bridge: MockBridge;
let dropped: string[];

beforeEach(() => {
  resetStores();
  selectedServerId.set('taldrove');
  bridge = installMockBridge();
  dropped = [];
  subscribePageEvents({ onDroppedInstall: (i) => dropped.push(i.root) });
});

function start(p: Phase, error = 'old error', status = 'old status') {
  phase.set(p);
  errorMsg.set(error);
  statusMsg.set(status);
}

function snapshot() {
  return { phase: get(phase), errorMsg: get(errorMsg), statusMsg: get(statusMsg) };
}

describe('phase machine: Check Update and Play', () => {
  const ok = () => undefined;
  const fail = () => {
    throw 'sync: manifest signature invalid';
  };
  it.each([
    { from: 'idle', action: 'sync', outcome: ok, to: 'idle', errorMsg: '', statusMsg: 'Up to date' },
    { from: 'error', action: 'sync', outcome: ok, to: 'idle', errorMsg: '', statusMsg: 'Up to date' },
    { from: 'launching', action: 'sync', outcome: ok, to: 'idle', errorMsg: '', statusMsg: 'Up to date' },
    {
      from: 'idle',
      action: 'sync',
      outcome: fail,
      to: 'error',
      errorMsg: 'sync: manifest signature invalid',
      statusMsg: 'old status',
    },
    { from: 'idle', action: 'play', outcome: ok, to: 'idle', errorMsg: 'old error', statusMsg: 'Wow.exe launched' },
    // A failed launch changed no file: Play stays available, the error line says why.
    {
      from: 'idle',
      action: 'play',
      outcome: fail,
      to: 'idle',
      errorMsg: 'sync: manifest signature invalid',
      statusMsg: 'old status',
    },
  ] as const)('$action from $from → $to', async (c) => {
    start(c.from);
    bridge.handle(c.action === 'sync' ? 'SyncServer' : 'Play', c.outcome);
    await (c.action === 'sync' ? checkUpdate(true) : play(true));
    expect(snapshot()).toEqual({ phase: c.to, errorMsg: c.errorMsg, statusMsg: c.statusMsg });
  });

  it('enters the running phase before the call returns', async () => {
    const sync = deferred();
    const launch = deferred();
    bridge.handle('SyncServer', () => sync.promise);
    bridge.handle('Play', () => launch.promise);

    start('error');
    const s = checkUpdate(true);
    expect(snapshot()).toEqual({ phase: 'syncing', errorMsg: '', statusMsg: 'old status' });
    sync.resolve();
    await s;

    start('idle');
    const p = play(true);
    expect(snapshot()).toEqual({ phase: 'launching', errorMsg: 'old error', statusMsg: 'old status' });
    launch.resolve();
    await p;
    expect(get(phase)).toBe('idle');
  });

  it('after a failed launch Play works again, and a launch that works takes only its own error down', async () => {
    let outcome: () => unknown = () => {
      throw 'play: wine not found';
    };
    bridge.handle('Play', () => outcome());
    start('idle', '');
    await play(true);
    expect(snapshot()).toEqual({ phase: 'idle', errorMsg: 'play: wine not found', statusMsg: 'old status' });
    outcome = () => undefined;
    await play(true);
    expect(snapshot()).toEqual({ phase: 'idle', errorMsg: '', statusMsg: 'Wow.exe launched' });
    // An error that is not the launch's own stays on show.
    outcome = () => {
      throw 'play: wine not found';
    };
    await play(true);
    errorMsg.set('Invalid install: /bad');
    outcome = () => undefined;
    await play(true);
    expect(snapshot()).toEqual({ phase: 'idle', errorMsg: 'Invalid install: /bad', statusMsg: 'Wow.exe launched' });
    expect(bridge.callsOf('Play')).toHaveLength(4);
  });

  it('a launch that ends while a sync runs leaves the sync in charge', async () => {
    const launch = deferred();
    const sync = deferred();
    bridge.handle('Play', () => launch.promise);
    bridge.handle('SyncServer', () => sync.promise);
    start('idle');
    const p = play(true);
    const s = checkUpdate(true);
    launch.resolve();
    await p;
    expect(snapshot()).toEqual({ phase: 'syncing', errorMsg: '', statusMsg: 'Wow.exe launched' });
    sync.resolve();
    await s;
    expect(snapshot()).toEqual({ phase: 'idle', errorMsg: '', statusMsg: 'Up to date' });
  });

  it.each([
    { what: 'sync while syncing', from: 'syncing', run: () => checkUpdate(true) },
    { what: 'play while syncing', from: 'syncing', run: () => play(true) },
    { what: 'play while launching', from: 'launching', run: () => play(true) },
    { what: 'play after an error', from: 'error', run: () => play(true) },
    { what: 'sync without a profile', from: 'idle', run: () => checkUpdate(false) },
    { what: 'play without a profile', from: 'idle', run: () => play(false) },
  ] as const)('$what does nothing', async ({ from, run }) => {
    start(from);
    await run();
    expect(bridge.calls).toEqual([]);
    expect(snapshot()).toEqual({ phase: from, errorMsg: 'old error', statusMsg: 'old status' });
  });

  it('syncs the selected realm with the optional-packs switch as it is when pressed', async () => {
    bridge.handle('SyncServer', () => undefined);
    includeOptional.set(true);
    await checkUpdate(true);
    expect(bridge.callsOf('SyncServer')).toEqual([['taldrove', true]]);
  });
});

describe('phase machine: backend events', () => {
  it.each(['idle', 'launching', 'error', 'syncing'] as const)('download:start from %s → syncing', (from) => {
    start(from);
    bridge.emit('download:start', { file: 'Data/patch-T.MPQ', totalSize: 10, index: 3, ofTotal: 12 });
    expect(snapshot()).toEqual({ phase: 'syncing', errorMsg: 'old error', statusMsg: 'Downloading 3/12' });
    expect(get(currentFile)).toBe('Data/patch-T.MPQ');
  });

  it.each(['idle', 'launching', 'syncing'] as const)('download:error from %s → error', (from) => {
    start(from);
    bridge.emit('download:error', { file: 'Data/patch-T.MPQ', message: 'sha256 mismatch' });
    expect(snapshot()).toEqual({
      phase: 'error',
      errorMsg: 'Data/patch-T.MPQ: sha256 mismatch',
      statusMsg: 'old status',
    });
  });

  it('progress, status lines and drop errors change no phase', () => {
    start('idle');
    bridge.emit('download:progress', { file: 'x', downloaded: 1, total: 2, bytesPerSec: 2048, overallPct: 50.5 });
    bridge.emit('status:message', 'Sync complete');
    bridge.emit('drop:error', 'No Wow.exe in dropped items. Drop Wow.exe, the install folder, or use Browse.');
    expect(snapshot()).toEqual({
      phase: 'idle',
      errorMsg: 'No Wow.exe in dropped items. Drop Wow.exe, the install folder, or use Browse.',
      statusMsg: 'Sync complete',
    });
    expect([get(overallPct), get(bytesPerSec)]).toEqual([50.5, 2048]);
  });

  it('a dropped install is added once, clears the error and reports every drop', () => {
    start('error');
    detectedInstalls.set([install('/games/wow', 'deDE')]);
    bridge.emit('drop:install', install('/games/wow', 'enUS'));
    bridge.emit('drop:install', install('/games/other'));
    expect(get(detectedInstalls)).toEqual([install('/games/wow', 'deDE'), install('/games/other')]);
    expect(snapshot()).toEqual({ phase: 'error', errorMsg: '', statusMsg: 'Detected: /games/other' });
    expect(dropped).toEqual(['/games/wow', '/games/other']);
  });

  it('roots differing only in case are different installs', () => {
    bridge.emit('drop:install', install('/Games/WoW'));
    bridge.emit('drop:install', install('/games/wow'));
    expect(get(detectedInstalls).map((i) => i.root)).toEqual(['/Games/WoW', '/games/wow']);
  });

  it('the latest update notice replaces the previous one, whatever its realm', () => {
    bridge.emit('update:available', { serverId: 'taldrove', serverName: 'Taldrove', fileCount: 3 });
    bridge.emit('update:available', { serverId: 'other', serverName: 'Other', fileCount: 1 });
    expect(get(updateAvailable)).toEqual({ serverId: 'other', serverName: 'Other', fileCount: 1 });
  });

  it('does not listen to download:done', () => {
    expect(bridge.listenerCount('download:done')).toBe(0);
  });
});
