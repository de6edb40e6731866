import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import SettingsDialog from '../src/components/SettingsDialog.svelte';
import {
  addDetectedInstall,
  detectedInstalls,
  errorMsg,
  includeOptional,
  phase,
  resetStores,
  selectedServerId,
  servers,
  statusMsg,
} from '../src/lib/stores';
import { CLIENT_DOWNLOAD_CANCELLED } from '../src/lib/actions';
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
    expect(screen.getByText('Download Game Client')).toBeTruthy();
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

  it('a failed validation explains itself and leaves the phase alone', async () => {
    phase.set('error');
    await open();
    await typePath('/bad/folder');
    await press('Validate');
    expect(alertText()).toBe(`Invalid install: ${INVALID}`);
    expect(get(phase)).toBe('error');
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

  it('creates the profile, syncs, then closes as ready to play', async () => {
    const sync = deferred();
    bridge.handle('CreateProfile', () => withProfile);
    bridge.handle('SyncServer', () => sync.promise);
    includeOptional.set(true);
    await open();
    await press('Install for this realm');
    expect(get(phase)).toBe('syncing');
    expect(installButton().textContent?.trim()).toBe('Installing…');
    expect(installButton().disabled).toBe(true);
    expect(button(/^Download Game Client/).disabled).toBe(true);
    expect(button('Validate').disabled).toBe(false);

    bridge.handle('GetProfile', () => withProfile);
    sync.resolve();
    await waitFor(() => {
      expect(bridge.ops().filter((op) => op !== 'GetProfile')).toEqual(['CreateProfile', 'SyncServer']);
      expect(bridge.callsOf('CreateProfile')).toEqual([['taldrove', '/games/wow']]);
      expect(bridge.callsOf('SyncServer')).toEqual([['taldrove', true]]);
      expect([get(phase), get(statusMsg), get(errorMsg)]).toEqual(['idle', 'Ready to play', '']);
      expect(oninstalled.mock.calls).toEqual([['taldrove']]);
      expect(onclose).toHaveBeenCalledTimes(1);
      expect(screen.queryByRole('dialog')).toBeNull();
    });
  });

  it.each(['CreateProfile', 'SyncServer'])('a failing %s keeps the dialog open with the error', async (failing) => {
    bridge.handle('CreateProfile', () => withProfile);
    bridge.handle('SyncServer', () => undefined);
    bridge.handle(failing, () => {
      throw `${failing.toLowerCase()}: disk full`;
    });
    await open();
    await press('Install for this realm');
    expect([get(phase), alertText()]).toEqual(['error', `${failing.toLowerCase()}: disk full`]);
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(installButton().disabled).toBe(false);
    expect(oninstalled).not.toHaveBeenCalled();
    if (failing === 'CreateProfile') expect(bridge.callsOf('SyncServer')).toEqual([]);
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
    await fireEvent.click(download);
    await waitFor(() => {
      expect(bridge.callsOf('BrowseForFolder')).toEqual([]);
      expect(get(phase)).toBe('idle');
    });
  });

  it('a download that ends with no realm selected leaves "syncing" with the client ready', async () => {
    const download = deferred<string>();
    bridge.handle('BrowseForFolder', () => '/downloads');
    bridge.handle('DownloadAndExtractClient', () => download.promise);
    await open();
    await press(/^Download Game Client/);
    expect(get(phase)).toBe('syncing');
    selectedServerId.set('');
    download.resolve('/downloads/Taldrove_3.3.5a');
    await waitFor(() => {
      expect(bridge.callsOf('CreateProfile')).toEqual([]);
      expect([get(phase), get(statusMsg), get(errorMsg)]).toEqual([
        'idle',
        'Game client ready at /downloads/Taldrove_3.3.5a',
        '',
      ]);
      expect(get(detectedInstalls)).toEqual([install('/downloads/Taldrove_3.3.5a')]);
    });
  });

  it('a cancelled folder dialog changes nothing', async () => {
    bridge.handle('BrowseForFolder', () => '');
    errorMsg.set('kept error');
    statusMsg.set('kept status');
    await open();
    await press(/^Download Game Client/);
    expect([get(phase), get(errorMsg), get(statusMsg)]).toEqual(['idle', 'kept error', 'kept status']);
    expect(bridge.callsOf('DownloadAndExtractClient')).toEqual([]);
  });

  it('downloads, validates, adopts and installs the client', async () => {
    const download = deferred<string>();
    bridge.handle('BrowseForFolder', () => '/downloads');
    bridge.handle('DownloadAndExtractClient', () => download.promise);
    bridge.handle('CreateProfile', () => withProfile);
    bridge.handle('SyncServer', () => undefined);
    await open();
    await press(/^Download Game Client/);
    expect([get(phase), get(errorMsg), get(statusMsg)]).toEqual(['syncing', '', 'Downloading game client...']);
    download.resolve('/downloads/Taldrove_3.3.5a');
    await waitFor(() => {
      expect(bridge.ops().filter((op) => op !== 'GetProfile')).toEqual([
        'BrowseForFolder',
        'DownloadAndExtractClient',
        'ValidateInstall',
        'CreateProfile',
        'SyncServer',
      ]);
      expect(bridge.callsOf('DownloadAndExtractClient')).toEqual([['/downloads']]);
      expect(bridge.callsOf('CreateProfile')).toEqual([['taldrove', '/downloads/Taldrove_3.3.5a']]);
      expect(get(detectedInstalls)).toEqual([install('/downloads/Taldrove_3.3.5a')]);
      expect([get(phase), get(statusMsg)]).toEqual(['idle', 'Ready to play']);
      expect(onclose).toHaveBeenCalledTimes(1);
    });
  });

  it.each([
    ['BrowseForFolder', 'folder dialog: no display'],
    ['DownloadAndExtractClient', 'download client: 404 Not Found'],
    ['ValidateInstall', INVALID],
  ])('a failing %s puts the page in error', async (failing, text) => {
    bridge.handle('BrowseForFolder', () => '/downloads');
    bridge.handle('DownloadAndExtractClient', () => '/bad/client');
    bridge.handle(failing, () => {
      throw text;
    });
    await open();
    await press(/^Download Game Client/);
    expect([get(phase), alertText()]).toEqual(['error', text]);
    expect(bridge.callsOf('CreateProfile')).toEqual([]);
  });
});

describe('cancelling the client download', () => {
  it('Cancel shows while the download runs; a cancelled download is a status, not an error', async () => {
    const download = deferred<string>();
    bridge.handle('BrowseForFolder', () => '/downloads');
    bridge.handle('DownloadAndExtractClient', () => download.promise);
    bridge.handle('CancelClientDownload', () => undefined);
    await open();
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
    await press(/^Download Game Client/);
    await press('Cancel');
    expect(bridge.callsOf('CancelClientDownload')).toEqual([[]]);
    download.reject('client download cancelled');
    await waitFor(() => {
      expect([get(phase), get(errorMsg), get(statusMsg), alertText()]).toEqual([
        'error',
        '',
        CLIENT_DOWNLOAD_CANCELLED,
        undefined,
      ]);
      expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
      expect(bridge.callsOf('CreateProfile')).toEqual([]);
    });
  });
});

describe('a real modal', () => {
  const tab = async (shiftKey = false) => {
    await fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Tab', shiftKey });
  };

  it('takes focus when it opens, claims aria-modal, and Escape closes it from there', async () => {
    const opener = document.body.appendChild(document.createElement('button'));
    opener.focus();
    await open();
    const box = screen.getByRole('dialog');
    expect(box.getAttribute('aria-modal')).toBe('true');
    expect(document.activeElement).toBe(box);
    await fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await waitFor(() => {
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(onclose).toHaveBeenCalledTimes(1);
    });
    opener.remove();
  });

  it('Tab and Shift+Tab wrap around inside the box and never reach the page behind it', async () => {
    const behind = document.body.appendChild(document.createElement('button'));
    behind.textContent = 'Play';
    await open();
    const box = screen.getByRole('dialog');
    const closeX = screen.getAllByRole('button', { name: 'Close' })[0];
    const footerClose = screen.getAllByRole('button', { name: 'Close' })[1];
    // From the box itself, Shift+Tab goes round to the last control.
    await tab(true);
    expect(document.activeElement).toBe(footerClose);
    await tab();
    expect(document.activeElement).toBe(closeX);
    await tab(true);
    expect(document.activeElement).toBe(footerClose);
    // Focus that got out somehow is brought back in by the next Tab.
    behind.focus();
    await tab();
    expect(document.activeElement).toBe(closeX);
    expect(box.contains(document.activeElement)).toBe(true);
    behind.remove();
  });

  it('Escape from a control inside closes', async () => {
    await open();
    pathField().focus();
    await fireEvent.keyDown(pathField(), { key: 'Escape' });
    await waitFor(() => expect(onclose).toHaveBeenCalledTimes(1));
  });

  it('a click on the backdrop closes; a click inside the box does not', async () => {
    await open();
    await fireEvent.click(screen.getByRole('dialog'));
    await fireEvent.click(screen.getByText('Download Game Client'));
    expect(onclose).not.toHaveBeenCalled();
    await press('Close settings');
    expect(onclose).toHaveBeenCalledTimes(1);
  });

  it('Escape on the focused box or backdrop closes once', async () => {
    await open();
    screen.getByRole('dialog').focus();
    await fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await waitFor(() => expect(onclose).toHaveBeenCalledTimes(1));
  });

  it.each([0, 1])('the header and footer Close buttons close (%i)', async (which) => {
    await open();
    await fireEvent.click(screen.getAllByRole('button', { name: 'Close' })[which]);
    await waitFor(() => {
      expect(onclose).toHaveBeenCalledTimes(1);
      expect(screen.queryByRole('dialog')).toBeNull();
    });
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
  it('runs like a sync and shows what it repaired', async () => {
    bridge.handle('GetProfile', () => withProfile);
    const answer = deferred<string>();
    bridge.handle('VerifyServer', () => answer.promise);
    await open({ initialTab: 'downloads' });
    await press('Verify files');
    expect(bridge.callsOf('VerifyServer')).toEqual([['taldrove']]);
    expect(get(phase)).toBe('syncing');
    expect(button('Verify files').disabled).toBe(true);
    answer.resolve('Verified 42 files, repaired 1');
    await waitFor(() => {
      expect(get(phase)).toBe('idle');
      expect(get(statusMsg)).toBe('Verified 42 files, repaired 1');
      expect(button('Verify files').disabled).toBe(false);
    });
  });

  it('shows a failure and stays usable', async () => {
    bridge.handle('GetProfile', () => withProfile);
    bridge.handle('VerifyServer', () => {
      throw 'fetch manifest: connection refused';
    });
    await open({ initialTab: 'downloads' });
    await press('Verify files');
    expect(get(phase)).toBe('error');
    expect(get(errorMsg)).toBe('fetch manifest: connection refused');
    expect(button('Verify files').disabled).toBe(false);
  });

  it('needs a profile', async () => {
    await open({ initialTab: 'downloads' });
    expect(button('Verify files').disabled).toBe(true);
  });
});
