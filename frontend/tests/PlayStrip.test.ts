import { beforeEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import PlayStrip from '../src/components/PlayStrip.svelte';
import {
  bytesPerSec,
  currentFile,
  errorMsg,
  overallPct,
  phase,
  resetStores,
  selectedServerId,
  servers,
  statusMsg,
  type Phase,
} from '../src/lib/stores';
import { SYNC_CANCELLED } from '../src/lib/actions';
import { deferred, installMockBridge, realm } from './mockBridge';

beforeEach(() => {
  resetStores();
  servers.set([realm('taldrove', 'Taldrove')]);
  selectedServerId.set('taldrove');
});

const checkButton = () => screen.getByRole('button', { name: /check for updates/i }) as HTMLButtonElement;
const playButton = () => screen.getByRole('button', { name: 'Play' }) as HTMLButtonElement;
const centre = () => document.querySelector('.centre')!;

describe('the centre shows the first that applies', () => {
  it.each([
    { phase: 'syncing', error: 'boom', status: 'Sync complete', profile: true, shows: 'progress' },
    { phase: 'error', error: 'boom', status: 'Sync complete', profile: true, shows: 'boom' },
    { phase: 'launching', error: '', status: 'Sync complete', profile: true, shows: 'Sync complete' },
    { phase: 'idle', error: '', status: '', profile: true, shows: 'Ready for battle' },
    { phase: 'idle', error: '', status: '', profile: false, shows: 'Setup required for this realm' },
  ] as const)('$phase, error "$error", status "$status" → $shows', ({ phase: p, error, status, profile, shows }) => {
    phase.set(p as Phase);
    errorMsg.set(error);
    statusMsg.set(status);
    render(PlayStrip, { profileExists: profile });
    if (shows === 'progress') {
      expect(screen.getByRole('progressbar')).toBeTruthy();
      expect(centre().textContent).not.toContain('boom');
    } else {
      expect(screen.queryByRole('progressbar')).toBeNull();
      expect(centre().textContent?.trim()).toBe(shows);
    }
  });

  it('progress rounds halves up but fills unrounded, and hides a zero speed', async () => {
    phase.set('syncing');
    currentFile.set('Data/enUS/patch-enUS-T.MPQ');
    overallPct.set(99.5);
    render(PlayStrip, { profileExists: true });
    expect(centre().textContent).toContain('100%');
    expect(centre().textContent).not.toContain('/s');
    expect((document.querySelector('.fill') as HTMLElement).style.width).toBe('99.5%');
    expect(screen.getByTitle('Data/enUS/patch-enUS-T.MPQ')).toBeTruthy();

    bytesPerSec.set(1536);
    await waitFor(() => expect(centre().textContent).toContain('1.5 KB/s'));
  });

  it('names the manifest step before the first file', () => {
    phase.set('syncing');
    render(PlayStrip, { profileExists: true });
    expect(centre().textContent).toContain('Preparing patch manifest…');
    expect(centre().textContent).toContain('0%');
  });
});

describe('buttons', () => {
  it.each([
    { phase: 'idle', profile: true, check: true, play: true },
    { phase: 'syncing', profile: true, check: false, play: false },
    { phase: 'launching', profile: true, check: true, play: false },
    { phase: 'error', profile: true, check: true, play: false },
    { phase: 'idle', profile: false, check: false, play: false },
  ] as const)('$phase with profile $profile: check $check, play $play', ({ phase: p, profile, check, play }) => {
    phase.set(p as Phase);
    render(PlayStrip, { profileExists: profile });
    expect([!checkButton().disabled, !playButton().disabled]).toEqual([check, play]);
  });

  it('Play starts the selected realm and reports the launch', async () => {
    const bridge = installMockBridge({ Play: () => undefined });
    render(PlayStrip, { profileExists: true });
    await fireEvent.click(playButton());
    await waitFor(() => {
      expect(bridge.callsOf('Play')).toEqual([['taldrove']]);
      expect(centre().textContent?.trim()).toBe('Wow.exe launched');
    });
  });

  it('Cancel shows while a sync runs and stops the realm it was started for', async () => {
    const sync = deferred();
    const bridge = installMockBridge({ SyncServer: () => sync.promise, CancelSync: () => undefined });
    servers.set([realm('taldrove', 'Taldrove'), realm('other', 'Other')]);
    render(PlayStrip, { profileExists: true });
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
    await fireEvent.click(checkButton());
    await screen.findByRole('button', { name: 'Cancel' });
    selectedServerId.set('other');
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(bridge.callsOf('CancelSync')).toEqual([['taldrove']]);

    sync.reject('sync cancelled');
    await waitFor(() => {
      expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
      expect(centre().querySelector('.line')!.textContent?.trim()).toBe(SYNC_CANCELLED);
    });
    const line = centre().querySelector('.line')!;
    expect(line.classList.contains('error')).toBe(false);
    // The buttons of a failed sync: Check Update again, not Play.
    expect([!checkButton().disabled, !playButton().disabled]).toEqual([true, false]);
  });

  it('with no realms the chip reads "—" and nothing can be pressed', () => {
    servers.set([]);
    selectedServerId.set('');
    render(PlayStrip, { profileExists: false });
    expect(document.querySelector('.chip-name')?.textContent).toBe('—');
    expect([checkButton().disabled, playButton().disabled]).toEqual([true, true]);
    expect(centre().textContent?.trim()).toBe('Setup required for this realm');
  });
});
