import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import SettingsDialog from '../src/components/SettingsDialog.svelte';
import {
  addDetectedInstall,
  detectedInstalls,
  errorMsg,
  includeOptional,
  realmViews,
  resetStores,
  selectedServerId,
  servers,
} from '../src/lib/stores';
import { CLIENT_DOWNLOAD_CANCELLED, INSTALL_CANCELLED } from '../src/lib/actions';
import { viewOf } from '../src/lib/realms';
import { subscribeRealmEvents } from '../src/lib/events';
import { deferred, install, installMockBridge, realm, settle, type MockBridge } from './mockBridge';

const INVALID = 'validate /bad: not a valid WoW 3.3.5 install';
const noProfile = { serverId: 'taldrove', root: '', locale: '', exists: false };
const withProfile = { serverId: 'taldrove', root: '/profiles/taldrove', locale: 'enUS', exists: true };

let bridge: MockBridge;
let onclose: ReturnType<typeof vi.fn<() => void>>;
let oninstalled: ReturnType<typeof vi.fn<(serverId: string) => void>>;

beforeEach(() => {
  resetStores();
  servers.set([realm('taldrove', 'Taldrove')]);
  selectedServerId.set('taldrove');
  bridge = installMockBridge({
    GetProfile: () => noProfile,
    ValidateInstall: (root: string) => {
      if (root.startsWith('/bad')) throw INVALID;
      return install(root);
    },
  });
  onclose = vi.fn<() => void>();
  oninstalled = vi.fn<(serverId: string) => void>();
});

async function open(props: Record<string, unknown> = {}) {
  const r = render(SettingsDialog, { open: true, onclose, oninstalled, ...props });
  await settle();
  return r;
}

const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const installButton = () => button(/^(Install for this realm|Reinstall for this realm|Installing…)$/);
const pathField = () => document.getElementById('manual-input') as HTMLInputElement;
const select = () => document.getElementById('detected-select') as HTMLSelectElement | null;
const alertText = () => screen.queryByRole('alert')?.textContent?.trim();
const view = () => viewOf(get(realmViews), 'taldrove');
/** The dialog's line for the realm's running work or last outcome. */
const workText = () => document.querySelector('.settings-dialog .work')?.textContent?.replace(/\s+/g, ' ').trim();
const cancelled = (message: string) => ({ message, kind: 'cancelled' });

async function typePath(path: string) {
  await fireEvent.input(pathField(), { target: { value: path } });
}

async function press(name: string | RegExp) {
  await fireEvent.click(button(name));
  await settle();
}

describe('opening', () => {
  it('shows the view it was opened on and loads the realm profile', async () => {
    await open({ initialTab: 'profile' });
    expect(screen.getByRole('dialog', { name: 'Settings' })).toBeTruthy();
    expect(screen.getByRole('tab', { name: 'Profile' }).getAttribute('aria-selected')).toBe('true');
    expect(screen.getByText(/^No profile bound to this realm yet\./)).toBeTruthy();
    expect(screen.getByRole('img', { name: 'setup required' })).toBeTruthy();
    expect(bridge.callsOf('GetProfile')).toEqual([['taldrove']]);
    await press('Installation');
    expect(screen.getByRole('heading', { name: 'Download Game Client' })).toBeTruthy();
  });

  it('suggests a path a Linux player would type', async () => {
    await open();
    expect(pathField().placeholder).toBe('/home/player/Games/WoW 3.3.5a');
  });

  it('describes an existing profile and offers a reinstall', async () => {
    bridge.handle('GetProfile', () => withProfile);
    detectedInstalls.set([install('/games/wow')]);
    await open({ initialTab: 'profile' });
    const dl = document.querySelector('dl')!;
    expect([...dl.querySelectorAll('dt, dd')].map((e) => e.textContent?.trim())).toEqual([
      'Realm',
      'Taldrove',
      'Install path',
      '/profiles/taldrove',
      'Locale',
      'enUS',
    ]);
    expect(screen.queryByRole('img', { name: 'setup required' })).toBeNull();
    await fireEvent.click(screen.getByRole('tab', { name: 'Installation' }));
    await waitFor(() => expect(installButton().textContent?.trim()).toBe('Reinstall for this realm'));
  });
});

describe('choosing a base installation', () => {
  it('without detected installs there is no list, no rescan and no install until a root is chosen', async () => {
    await open();
    expect(select()).toBeNull();
    expect(screen.queryByRole('button', { name: 'Rescan disks' })).toBeNull();
    expect(installButton().disabled).toBe(true);
    await typePath('/games/wow');
    await press('Validate');
    expect(get(detectedInstalls)).toEqual([install('/games/wow')]);
    expect(select()!.value).toBe('/games/wow');
    expect(installButton().disabled).toBe(false);
  });

  it('Validate with an empty field does nothing', async () => {
    await open();
    await press('Validate');
    expect(bridge.callsOf('ValidateInstall')).toEqual([]);
    expect(alertText()).toBeUndefined();
  });

  it('a failed validation explains itself', async () => {
    await open();
    await typePath('/bad/folder');
    await press('Validate');
    expect(alertText()).toBe(`Invalid install: ${INVALID}`);
  });

  it('validating a listed folder chooses it without a second entry and clears the error', async () => {
    detectedInstalls.set([install('/games/a'), install('/games/b', 'deDE')]);
    errorMsg.set('earlier error');
    await open();
    expect(select()!.value).toBe('/games/a');
    await typePath('/games/b');
    await press('Validate');
    expect(get(detectedInstalls)).toEqual([install('/games/a'), install('/games/b', 'deDE')]);
    expect(select()!.value).toBe('/games/b');
    expect(alertText()).toBeUndefined();
  });

  it.each([
    { answer: null, list: [], path: '', error: 'kept error' },
    { answer: install('/picked'), list: [install('/picked')], path: '/picked', error: undefined },
  ])('browse answering $answer', async ({ answer, list, path, error }) => {
    bridge.handle('BrowseForInstall', () => answer);
    errorMsg.set('kept error');
    await open();
    await press('Browse for WoW folder…');
    expect(get(detectedInstalls)).toEqual(list);
    expect(pathField().value).toBe(path);
    expect(alertText()).toBe(error);
  });

  it('a browse to an invalid folder explains itself', async () => {
    bridge.handle('BrowseForInstall', () => {
      throw INVALID;
    });
    await open();
    await press('Browse for WoW folder…');
    expect(alertText()).toBe(`Invalid install: ${INVALID}`);
  });

  it('lists a scan that names one folder twice', async () => {
    detectedInstalls.set([install('/games/a'), install('/games/a')]);
    await open();
    expect(select()!.options).toHaveLength(2);
  });

  it('a rescan replaces the list but never clears the chosen root', async () => {
    detectedInstalls.set([install('/games/a')]);
    bridge.handle('DetectInstalls', () => [install('/games/z')]);
    await open();
    await press('Rescan disks');
    expect(get(detectedInstalls)).toEqual([install('/games/z')]);
    expect(select()!.selectedIndex).toBe(-1);
    expect(installButton().disabled).toBe(false);
  });

  it('an install dropped while open is listed at once and chosen only when nothing was', async () => {
    await open();
    addDetectedInstall(install('/dropped/one'));
    await waitFor(() => expect(select()!.value).toBe('/dropped/one'));
    addDetectedInstall(install('/dropped/two'));
    await waitFor(() => {
      expect([...select()!.options].map((o) => o.textContent)).toEqual(['/dropped/one — enUS', '/dropped/two — enUS']);
      expect(select()!.value).toBe('/dropped/one');
    });
  });
});

describe('installing', () => {
  beforeEach(() => {
    detectedInstalls.set([install('/games/wow')]);
  });

  it('creates the profile, syncs with progress and Cancel in the dialog, then closes as ready to play', async () => {
    const sync = deferred();
    bridge.handle('CreateProfile', () => withProfile);
    bridge.handle('SyncServer', () => sync.promise);
    includeOptional.set(true);
    await open();
    await press('Install for this realm');
    expect(view().run).toBe('install');
    expect(installButton().textContent?.trim()).toBe('Installing…');
    expect(installButton().disabled).toBe(true);
    expect(button(/^Download Game Client/).disabled).toBe(true);
    expect(button('Validate').disabled).toBe(false);
    // The running install shows inside the dialog, starting from nothing.
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('0');
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeTruthy();

    bridge.handle('GetProfile', () => withProfile);
    sync.resolve();
    await waitFor(() => {
      expect(bridge.callsOf('CreateProfile')).toEqual([['taldrove', '/games/wow']]);
      expect(bridge.callsOf('SyncServer')).toEqual([['taldrove', true]]);
      expect(view().status).toEqual({ text: 'Ready to play', tone: 'good' });
      expect(view().state).toBe('ready');
      expect(oninstalled.mock.calls).toEqual([['taldrove']]);
      expect(onclose).toHaveBeenCalledTimes(1);
      expect(screen.queryByRole('dialog')).toBeNull();
    });
  });

  it('a realm that has a profile is pointed at the new installation instead of getting a second one', async () => {
    bridge.handle('GetProfile', () => withProfile);
    bridge.handle('ChangeInstallation', () => withProfile);
    bridge.handle('SyncServer', () => undefined);
    await open();
    await press('Reinstall for this realm');
    await waitFor(() => expect(onclose).toHaveBeenCalledTimes(1));
    expect(bridge.callsOf('ChangeInstallation')).toEqual([['taldrove', '/games/wow']]);
    expect(bridge.callsOf('CreateProfile')).toEqual([]);
  });

  it.each([
    { failing: 'CreateProfile', err: { message: 'create profile: no space left on device', kind: 'disk-full' } },
    { failing: 'SyncServer', err: 'sync: connection reset' },
  ])('a failing $failing keeps the dialog open with the error', async ({ failing, err }) => {
    bridge.handle('CreateProfile', () => withProfile);
    bridge.handle('SyncServer', () => undefined);
    bridge.handle(failing, () => {
      throw err;
    });
    await open();
    await press('Install for this realm');
    expect(view().status?.tone).toBe('error');
    expect(workText()).toContain(typeof err === 'string' ? err : 'Not enough free disk space');
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(installButton().disabled).toBe(false);
    expect(oninstalled).not.toHaveBeenCalled();
    if (failing === 'CreateProfile') expect(bridge.callsOf('SyncServer')).toEqual([]);
  });

  it('a cancelled install is neutral, says how to finish, and the dialog stays', async () => {
    const sync = deferred();
    bridge.handle('CreateProfile', () => withProfile);
    bridge.handle('SyncServer', () => sync.promise);
    bridge.handle('CancelSync', () => undefined);
    await open();
    await press('Install for this realm');
    await press('Cancel');
    expect(bridge.callsOf('CancelSync')).toEqual([['taldrove']]);
    sync.reject(cancelled('sync taldrove: cancelled'));
    await waitFor(() => expect(view().status).toEqual({ text: INSTALL_CANCELLED, tone: 'neutral' }));
    expect(workText()).toBe(INSTALL_CANCELLED);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(oninstalled).not.toHaveBeenCalled();
  });
});

describe('downloading the game client', () => {
  it.each([
    { why: 'no realm configured', realms: [], selected: '', reason: /^No realm is configured/ },
    {
      why: 'no realm selected',
      realms: [realm('taldrove', 'Taldrove')],
      selected: '',
      reason: /^Select a realm first/,
    },
  ])('with $why the download is disabled and says why', async ({ realms, selected, reason }) => {
    servers.set(realms);
    selectedServerId.set(selected);
    detectedInstalls.set([install('/games/wow')]);
    await open();
    const download = button(/^Download Game Client/);
    expect(download.disabled).toBe(true);
    const why = document.getElementById(download.getAttribute('aria-describedby') ?? '');
    expect(why?.textContent).toMatch(reason);
    expect(installButton().disabled).toBe(true);
  });

  it('claims no size it does not know, and shows the size the download reports', async () => {
    const download = deferred<string>();
    bridge.handle('BrowseForFolder', () => '/downloads');
    bridge.handle('DownloadAndExtractClient', () => download.promise);
    subscribeRealmEvents();
    await open();
    expect(button(/^Download Game Client/).textContent?.trim()).toBe('Download Game Client');
    await press(/^Download Game Client/);
    expect(view().run).toBe('client');
    bridge.emit('client:progress', {
      targetDir: '/downloads',
      doneBytes: 1024,
      totalBytes: 5326,
      fileIndex: 1,
      fileCount: 1,
      path: 'client.zip',
      bytesPerSec: 0,
      etaSeconds: -1,
    });
    await waitFor(() => expect(workText()).toContain('1.0 KB of 5.2 KB · file 1 of 1'));
    expect(button(/^Download Game Client/).textContent?.trim()).toBe('Download Game Client (5.2 KB)');
  });

  it('a cancelled folder dialog changes nothing', async () => {
    bridge.handle('BrowseForFolder', () => '');
    errorMsg.set('kept error');
    await open();
    await press(/^Download Game Client/);
    expect([view().run, view().status, get(errorMsg)]).toEqual([null, null, 'kept error']);
    expect(bridge.callsOf('DownloadAndExtractClient')).toEqual([]);
  });

  it('downloads, validates, adopts and installs the client for the realm it was started for', async () => {
    const download = deferred<string>();
    bridge.handle('BrowseForFolder', () => '/downloads');
    bridge.handle('DownloadAndExtractClient', () => download.promise);
    bridge.handle('CreateProfile', () => withProfile);
    bridge.handle('SyncServer', () => undefined);
    await open();
    await press(/^Download Game Client/);
    download.resolve('/downloads/Taldrove_3.3.5a');
    await waitFor(() => {
      expect(bridge.ops().filter((op) => op !== 'GetProfile' && op !== 'GetRealmState')).toEqual([
        'BrowseForFolder',
        'DownloadAndExtractClient',
        'ValidateInstall',
        'CreateProfile',
        'SyncServer',
      ]);
      expect(bridge.callsOf('CreateProfile')).toEqual([['taldrove', '/downloads/Taldrove_3.3.5a']]);
      expect(get(detectedInstalls)).toEqual([install('/downloads/Taldrove_3.3.5a')]);
      expect(view().status?.text).toBe('Ready to play');
      expect(onclose).toHaveBeenCalledTimes(1);
    });
  });

  it.each([
    ['BrowseForFolder', 'folder dialog: no display'],
    ['DownloadAndExtractClient', 'download client: 404 Not Found'],
    ['ValidateInstall', INVALID],
  ])('a failing %s shows its error in the dialog', async (failing, text) => {
    bridge.handle('BrowseForFolder', () => '/downloads');
    bridge.handle('DownloadAndExtractClient', () => '/bad/client');
    bridge.handle(failing, () => {
      throw text;
    });
    await open();
    await press(/^Download Game Client/);
    expect([view().run, view().status?.tone]).toEqual([null, 'error']);
    expect(workText()).toBe(text);
    expect(bridge.callsOf('CreateProfile')).toEqual([]);
  });

  it('Cancel inside the dialog stops the download; the cancel is neutral, not an error', async () => {
    const download = deferred<string>();
    bridge.handle('BrowseForFolder', () => '/downloads');
    bridge.handle('DownloadAndExtractClient', () => download.promise);
    bridge.handle('CancelClientDownload', () => undefined);
    await open();
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
    await press(/^Download Game Client/);
    await press('Cancel');
    expect(bridge.callsOf('CancelClientDownload')).toEqual([[]]);
    download.reject(cancelled('client download cancelled'));
    await waitFor(() => {
      expect(view().status).toEqual({ text: CLIENT_DOWNLOAD_CANCELLED, tone: 'neutral' });
      expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
    });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(bridge.callsOf('CreateProfile')).toEqual([]);
  });
});

describe('the modal', () => {
  it('opens as the platform modal and closes by Escape, Close and the backdrop', async () => {
    for (const how of ['escape', 'x', 'footer', 'backdrop'] as const) {
      onclose.mockClear();
      const r = await open();
      const box = document.querySelector('dialog')!;
      expect(box.open).toBe(true);
      if (how === 'escape') await fireEvent.keyDown(document.body, { key: 'Escape' });
      else if (how === 'backdrop') await fireEvent.click(box);
      else await fireEvent.click(screen.getAllByRole('button', { name: 'Close' })[how === 'x' ? 0 : 1]);
      await waitFor(() => expect(onclose).toHaveBeenCalledTimes(1));
      expect(box.open).toBe(false);
      r.unmount();
    }
  });

  it('a click inside the box does not close it', async () => {
    await open();
    await fireEvent.click(screen.getByRole('heading', { name: 'Download Game Client' }));
    expect(onclose).not.toHaveBeenCalled();
  });

  it('keeps the typed path and chosen root across closing and reopening', async () => {
    const r = await open();
    await typePath('/games/typed');
    await press('Validate');
    await fireEvent.click(screen.getAllByRole('button', { name: 'Close' })[1]);
    await settle();
    await r.rerender({ open: true, initialTab: 'installation' });
    await waitFor(() => {
      expect(pathField().value).toBe('/games/typed');
      expect(select()!.value).toBe('/games/typed');
    });
  });
});

describe('optional packs', () => {
  it('the switch writes the page-wide flag', async () => {
    await open({ initialTab: 'downloads' });
    await fireEvent.click(screen.getByLabelText('Include optional packs (HD textures, cosmetics, …)'));
    expect(get(includeOptional)).toBe(true);
  });
});

describe('verify files', () => {
  it('shows its progress and label while it runs, and its result in the dialog', async () => {
    bridge.handle('GetProfile', () => withProfile);
    const answer = deferred<string>();
    bridge.handle('VerifyServer', () => answer.promise);
    await open({ initialTab: 'downloads' });
    await press('Verify files');
    expect(bridge.callsOf('VerifyServer')).toEqual([['taldrove']]);
    expect(button('Verifying…').disabled).toBe(true);
    expect(workText()).toContain('Verifying files Taldrove');
    answer.resolve('Verified 42 files, repaired 1');
    await waitFor(() => expect(workText()).toBe('Verified 42 files, repaired 1'));
    expect(button('Verify files').disabled).toBe(false);
  });

  it('shows a failure and stays usable; without a profile it is unavailable', async () => {
    bridge.handle('GetProfile', () => withProfile);
    bridge.handle('VerifyServer', () => {
      throw 'fetch manifest: connection refused';
    });
    const r = await open({ initialTab: 'downloads' });
    await press('Verify files');
    expect(screen.getByRole('alert').textContent).toContain('fetch manifest: connection refused');
    expect(button('Verify files').disabled).toBe(false);
    r.unmount();
    bridge.handle('GetProfile', () => noProfile);
    await open({ initialTab: 'downloads' });
    expect(button('Verify files').disabled).toBe(true);
  });
});
