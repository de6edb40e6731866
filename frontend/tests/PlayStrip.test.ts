import { beforeEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import PlayStrip from '../src/components/PlayStrip.svelte';
import { errorMsg, resetStores, selectedServerId, servers } from '../src/lib/stores';
import { SYNC_CANCELLED } from '../src/lib/actions';
import { applyRealmState, INCOMPLETE_TEXT } from '../src/lib/realms';
import { subscribeRealmEvents } from '../src/lib/events';
import type { RealmError, RealmStateName, TransferProgress } from '../src/lib/bridge';
import { deferred, installMockBridge, realm, settle, type MockBridge } from './mockBridge';

const DEMO = 'demo';
const PTR = 'ptr';
const WINE_TEXT =
  'start Wow.exe: "wine" not found in PATH: install Wine to play on this system, or set WINE to the Wine program';

let bridge: MockBridge;
let states: Record<string, RealmStateName>;

function state(serverId: string, s: RealmStateName, lastError: RealmError | null = null) {
  states[serverId] = s;
  applyRealmState({ serverId, state: s, installedHash: '', latestHash: '', lastError });
}

function progress(serverId: string, p: Partial<TransferProgress>) {
  bridge.emit('sync:progress', {
    serverId,
    doneBytes: 0,
    totalBytes: 0,
    fileIndex: 0,
    fileCount: 0,
    path: '',
    bytesPerSec: 0,
    etaSeconds: -1,
    ...p,
  });
}

beforeEach(() => {
  resetStores();
  states = {};
  bridge = installMockBridge({
    GetRealmState: (id: string) => ({
      serverId: id,
      state: states[id] ?? 'none',
      installedHash: '',
      latestHash: '',
      lastError: null,
    }),
    CancelSync: () => undefined,
  });
  subscribeRealmEvents();
  servers.set([realm(DEMO, 'Taldrove Demo'), realm(PTR, 'Taldrove Demo PTR')]);
  selectedServerId.set(DEMO);
});

const checkButton = () => screen.getByRole('button', { name: /check for updates/i }) as HTMLButtonElement;
const playButton = () => screen.getByRole('button', { name: 'Play' }) as HTMLButtonElement;
const cancelButton = () => screen.queryByRole('button', { name: 'Cancel' }) as HTMLButtonElement | null;
const centreText = () => document.querySelector('.centre')!.textContent!.replace(/\s+/g, ' ').trim();

describe('the shown realm’s own state', () => {
  it.each([
    { s: 'none', line: 'Setup required for this realm', check: false, play: false },
    { s: 'incomplete', line: INCOMPLETE_TEXT, check: true, play: false },
    { s: 'ready', line: 'Ready for battle', check: true, play: true },
    { s: 'update-available', line: 'Update available — Check Update fetches it', check: true, play: true },
  ] as const)('$s: "$line", check $check, play $play', async ({ s, line, check, play }) => {
    state(DEMO, s);
    render(PlayStrip);
    await settle();
    expect(centreText()).toBe(line);
    expect([checkButton().disabled, playButton().disabled]).toEqual([!check, !play]);
  });

  it('a kept failure shows as the player’s sentence, in full, with the backend text behind Details', async () => {
    state(DEMO, 'ready', { kind: 'not-found', text: WINE_TEXT });
    render(PlayStrip);
    const alert = await screen.findByRole('alert');
    expect(alert.querySelector('.msg')!.textContent).toBe(
      'Wine is not installed: install it, or set WINE to the Wine program',
    );
    expect(alert.querySelector('details .full')!.textContent).toBe(WINE_TEXT);
    // A cancel the backend kept is no failure: the state speaks.
    state(DEMO, 'incomplete', { kind: 'cancelled', text: 'sync: cancelled' });
    await waitFor(() => expect(centreText()).toBe(INCOMPLETE_TEXT));
  });
});

describe('a sync', () => {
  it('shows one bar over the whole run, from 0 to 100 %, with figures a player can read', async () => {
    state(DEMO, 'ready');
    const sync = deferred();
    bridge.handle('SyncServer', () => sync.promise);
    render(PlayStrip);
    await fireEvent.click(checkButton());
    const bar = screen.getByRole('progressbar');
    expect(bar.getAttribute('aria-valuenow')).toBe('0');
    progress(DEMO, {
      doneBytes: 12.3 * 1024 * 1024,
      totalBytes: 45.1 * 1024 * 1024,
      fileIndex: 2,
      fileCount: 4,
      bytesPerSec: 1.5 * 1024 * 1024,
      etaSeconds: 20,
    });
    await waitFor(() => expect(centreText()).toContain('12.3 MB of 45.1 MB · 1.5 MB/s · 20 s left · file 2 of 4'));
    expect(bar.getAttribute('aria-valuenow')).toBe('27');
    progress(DEMO, { doneBytes: 100, totalBytes: 100, fileIndex: 4, fileCount: 4 });
    await waitFor(() => expect(bar.getAttribute('aria-valuenow')).toBe('100'));
    sync.resolve();
    await waitFor(() => expect(centreText()).toBe('Up to date'));

    // The next run starts from nothing, not from the last run's 100 %.
    const again = deferred();
    bridge.handle('SyncServer', () => again.promise);
    await fireEvent.click(checkButton());
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('0');
    expect(centreText()).toContain('Preparing…');
    again.resolve();
  });

  it('stays with its realm: another realm shows its own state and a note naming the running one', async () => {
    state(DEMO, 'ready');
    state(PTR, 'none');
    const sync = deferred();
    bridge.handle('SyncServer', () => sync.promise);
    render(PlayStrip);
    await fireEvent.click(checkButton());
    progress(DEMO, { doneBytes: 31, totalBytes: 100, fileIndex: 1, fileCount: 2, path: 'Data/patch-4.MPQ' });

    selectedServerId.set(PTR);
    await waitFor(() =>
      expect(centreText()).toBe('Setup required for this realm Taldrove Demo: updating · 31 % Show Taldrove Demo'),
    );
    expect(screen.queryByRole('progressbar')).toBeNull();
    expect(cancelButton()).toBeNull();
    expect([checkButton().disabled, playButton().disabled]).toEqual([true, true]);

    // The note leads back to the running realm, whose Cancel stops its own sync.
    await fireEvent.click(screen.getByRole('button', { name: 'Show Taldrove Demo' }));
    expect(get(selectedServerId)).toBe(DEMO);
    await fireEvent.click(cancelButton()!);
    expect(bridge.callsOf('CancelSync')).toEqual([[DEMO]]);
    sync.reject({ message: 'sync demo: cancelled', kind: 'cancelled' });
    await waitFor(() => expect(centreText()).toBe(SYNC_CANCELLED));
    expect(document.querySelector('.line.neutral')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();

    // Its outcome belongs to it: the PTR still reads as not installed.
    selectedServerId.set(PTR);
    await waitFor(() => expect(centreText()).toBe('Setup required for this realm'));
  });

  it('a failure names the realm’s problem, not a path that happens to contain "cancelled"', async () => {
    state(DEMO, 'ready');
    bridge.handle('SyncServer', () => {
      throw { message: 'download Data/cancelled/patch-5.MPQ: HTTP 404', kind: 'http-status' };
    });
    render(PlayStrip);
    await fireEvent.click(checkButton());
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('The realm refused a download');
    expect(alert.textContent).toContain('download Data/cancelled/patch-5.MPQ: HTTP 404');
  });

  it('a run the backend reports (another window) shows, and ends with the state', async () => {
    state(DEMO, 'ready');
    render(PlayStrip);
    state(DEMO, 'syncing');
    await waitFor(() => expect(screen.getByRole('progressbar')).toBeTruthy());
    expect(cancelButton()).toBeTruthy();
    state(DEMO, 'ready');
    await waitFor(() => expect(centreText()).toBe('Ready for battle'));
  });
});

describe('focus follows the work', () => {
  it('Check Update hands focus to Cancel, and it comes back when the run ends', async () => {
    state(DEMO, 'ready');
    const sync = deferred();
    bridge.handle('SyncServer', () => sync.promise);
    render(PlayStrip);
    checkButton().focus();
    await fireEvent.click(checkButton());
    await waitFor(() => expect(document.activeElement).toBe(cancelButton()));
    sync.resolve();
    await waitFor(() => expect(document.activeElement).toBe(checkButton()));
  });

  it('Play keeps focus on the strip while the game starts and after a failed start', async () => {
    state(DEMO, 'ready');
    const launch = deferred();
    bridge.handle('Play', () => launch.promise);
    render(PlayStrip);
    playButton().focus();
    await fireEvent.click(playButton());
    expect(playButton().disabled).toBe(true);
    // While Play is disabled, the status line holds focus; it then reads the outcome.
    await waitFor(() => expect(document.activeElement?.classList.contains('line')).toBe(true));
    launch.reject({ message: WINE_TEXT, kind: 'not-found' });
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('alert')));
    expect(screen.getByRole('alert').textContent).toContain('Wine is not installed');
    expect(playButton().disabled).toBe(false);
    expect(get(errorMsg)).toBe('');
  });
});
