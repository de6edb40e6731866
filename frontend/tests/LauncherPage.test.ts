import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import LauncherPage from '../src/components/LauncherPage.svelte';
import { detectedInstalls, errorMsg, resetStores, selectedServerId, servers, statusMsg } from '../src/lib/stores';
import { deferred, install, installMockBridge, realm, settle, type Handler, type MockBridge } from './mockBridge';

let bridge: MockBridge;
let hasProfile: Record<string, boolean>;

function setup(overrides: Record<string, Handler> = {}) {
  hasProfile = {};
  bridge = installMockBridge({
    GetBranding: () => ({
      launcherName: 'Taldrove Launcher',
      windowTitle: 'Taldrove Launcher',
      primaryColor: '#2e7d32',
    }),
    GetServers: () => [realm('taldrove', 'Taldrove'), realm('second', 'Second')],
    DetectInstalls: () => [install('/games/wow')],
    GetProfile: (id: string) =>
      hasProfile[id]
        ? { serverId: id, root: `/profiles/${id}`, locale: 'enUS', exists: true }
        : { serverId: id, root: '', locale: '', exists: false },
    ...overrides,
  });
}

beforeEach(() => {
  resetStores();
  document.documentElement.removeAttribute('style');
  setup();
});

afterEach(() => {
  document.documentElement.removeAttribute('style');
});

const dialog = () => document.querySelector<HTMLDialogElement>('dialog[open]');
const settingsButton = () => screen.getByRole('button', { name: 'Settings' });

describe('start-up', () => {
  it('runs its calls one after another, listens to the realm and page events, and takes the window title', async () => {
    const branding = deferred<unknown>();
    bridge.handle('GetBranding', () => branding.promise);
    render(LauncherPage);
    await waitFor(() => expect(bridge.ops()).toEqual(['GetBranding']));
    branding.resolve({ launcherName: 'X', windowTitle: 'Taldrove Launcher — Demo', primaryColor: '' });
    // The tabs make calls of their own once a realm is chosen; only the start-up's order matters here.
    const startUp = ['GetBranding', 'GetServers', 'DetectInstalls'];
    await waitFor(() => expect(bridge.ops().filter((op) => startUp.includes(op))).toEqual(startUp));
    for (const e of [
      'realm:state',
      'sync:progress',
      'client:progress',
      'drop:install',
      'drop:error',
      'update:available',
    ]) {
      expect(bridge.listenerCount(e), e).toBe(1);
    }
    // The per-file events carry no realm: showing them would put one realm's work on another.
    for (const e of ['download:start', 'download:progress', 'download:error', 'download:done', 'status:message']) {
      expect(bridge.listenerCount(e), e).toBe(0);
    }
    expect(document.title).toBe('Taldrove Launcher — Demo');
  });

  it('applies the branding, selects the first realm and checks its profile', async () => {
    render(LauncherPage);
    await waitFor(() => {
      const root = document.documentElement.style;
      expect([root.getPropertyValue('--accent'), root.getPropertyValue('--mystic')]).toEqual(['#2e7d32', '#2e7d32']);
      expect(screen.getByText('Taldrove Launcher')).toBeTruthy();
      expect(get(selectedServerId)).toBe('taldrove');
      expect(bridge.callsOf('GetProfile')).toEqual([['taldrove']]);
      expect(get(detectedInstalls)).toEqual([install('/games/wow')]);
      expect(screen.getByRole('heading', { name: 'Taldrove' })).toBeTruthy();
      expect(screen.getAllByText('Setup required').length).toBeGreaterThan(0);
      expect(document.querySelector('.launcher')?.getAttribute('style')).toContain('--launcher-drop-target: drop');
    });
  });

  it('an empty name and colour leave an empty heading and the stock accent', async () => {
    bridge.handle('GetBranding', () => ({ launcherName: '', windowTitle: '', primaryColor: '' }));
    render(LauncherPage);
    // Start-up reads the realms only once the branding is applied.
    await waitFor(() => expect(bridge.ops()).toContain('GetServers'));
    expect(document.documentElement.style.getPropertyValue('--accent')).toBe('');
    expect(document.querySelector('.brand .name')?.textContent).toBe('');
  });

  it('with no realms nothing is selected and no profile is checked', async () => {
    bridge.handle('GetServers', () => []);
    render(LauncherPage);
    await waitFor(() => {
      expect(screen.getByText('Select a realm to begin.')).toBeTruthy();
      expect(bridge.callsOf('GetProfile')).toEqual([]);
      expect((screen.getByRole('button', { name: /^Realm / }) as HTMLButtonElement).disabled).toBe(true);
      expect(settingsButton().classList.contains('alert')).toBe(false);
    });
  });

  it('a broken bridge shows its failure and start-up goes on', async () => {
    bridge.handle('GetBranding', () => {
      throw 'bridge: connection refused';
    });
    render(LauncherPage);
    await waitFor(() => {
      expect(get(errorMsg)).toBe('bridge: connection refused');
      expect(get(servers)).toHaveLength(2);
      expect(bridge.listenerCount('drop:install')).toBe(1);
    });
  });
});

describe('profile and settings', () => {
  it('checks the profile again when another realm is chosen', async () => {
    hasProfile.second = true;
    render(LauncherPage);
    await waitFor(() => expect(settingsButton().classList.contains('alert')).toBe(true));
    selectedServerId.set('second');
    await waitFor(() => {
      expect(bridge.callsOf('GetProfile')).toEqual([['taldrove'], ['second']]);
      expect(screen.getAllByText('Installed').length).toBeGreaterThan(0);
      expect(settingsButton().classList.contains('alert')).toBe(false);
      expect(screen.queryByRole('button', { name: /Install for this realm/ })).toBeNull();
    });
  });

  it('the hero and the settings button open the dialog; closing checks the profile again', async () => {
    render(LauncherPage);
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: /Get started Install for this realm/ }));
    await waitFor(() => expect(dialog()).toBeTruthy());
    hasProfile.taldrove = true;
    // A click on the backdrop lands on the dialog element itself.
    await fireEvent.click(dialog()!);
    await waitFor(() => {
      expect(dialog()).toBeNull();
      expect(screen.getAllByText('Installed').length).toBeGreaterThan(0);
    });
    await fireEvent.click(settingsButton());
    await waitFor(() => expect(dialog()).toBeTruthy());
  });

  it.each([
    { opener: 'the settings button', find: () => settingsButton() },
    {
      opener: "the hero's call to action",
      find: () => screen.getByRole('button', { name: /Get started Install for this realm/ }),
    },
  ])('closing gives focus back to $opener', async ({ find }) => {
    render(LauncherPage);
    await settle();
    const opener = find();
    opener.focus();
    await fireEvent.click(opener);
    await waitFor(() => expect(dialog()!.contains(document.activeElement)).toBe(true));
    await fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await waitFor(() => {
      expect(dialog()).toBeNull();
      expect(document.activeElement).toBe(opener);
    });
  });

  it('after an install the call to action is gone, and focus lands on Play', async () => {
    bridge.handle('CreateProfile', (id: string) => ({
      serverId: id,
      root: `/profiles/${id}`,
      locale: 'enUS',
      exists: true,
    }));
    bridge.handle('SyncServer', () => {
      hasProfile.taldrove = true;
    });
    render(LauncherPage);
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: /Get started Install for this realm/ }));
    await fireEvent.click(await screen.findByRole('button', { name: 'Install for this realm' }));
    await waitFor(() => {
      expect(dialog()).toBeNull();
      expect(screen.queryByRole('button', { name: /Get started/ })).toBeNull();
      expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Play' }));
    });
  });

  it.each([
    { profile: false, opens: true },
    { profile: true, opens: false },
  ])('a dropped install with profile $profile opens the dialog: $opens', async ({ profile, opens }) => {
    hasProfile.taldrove = profile;
    render(LauncherPage);
    await settle();
    errorMsg.set('old');
    bridge.emit('drop:install', install('/games/wow'));
    await waitFor(() => {
      expect(!!dialog()).toBe(opens);
      expect([get(statusMsg), get(errorMsg)]).toEqual(['Detected: /games/wow', '']);
      expect(get(detectedInstalls)).toEqual([install('/games/wow')]);
    });
  });

  it('a drop while start-up still searches the disks is neither lost nor overwritten by the search', async () => {
    const search = deferred<unknown>();
    bridge.handle('DetectInstalls', () => search.promise);
    render(LauncherPage);
    await waitFor(() => expect(bridge.ops()).toContain('DetectInstalls'));
    bridge.emit('drop:error', 'No Wow.exe in dropped items');
    expect(get(errorMsg)).toBe('No Wow.exe in dropped items');
    bridge.emit('drop:install', install('/dropped/wow'));
    search.resolve([install('/games/wow'), install('/dropped/wow')]);
    await waitFor(() => expect(get(detectedInstalls)).toEqual([install('/games/wow'), install('/dropped/wow')]));
  });

  it('panels are built on first show, then stay built while hidden, and follow the tab strip', async () => {
    render(LauncherPage);
    await settle();
    expect(document.getElementById('panel-more')!.childElementCount).toBe(0);
    const panels = screen.getAllByRole('tabpanel', { hidden: true });
    expect(panels.map((p) => [p.id, p.hidden])).toEqual([
      ['panel-news', false],
      ['panel-changelog', true],
      ['panel-shop', true],
      ['panel-addons', true],
      ['panel-more', true],
    ]);
    await fireEvent.keyDown(screen.getByRole('tab', { name: 'News' }), { key: 'End' });
    await waitFor(() => {
      expect(document.getElementById('panel-more')!.hidden).toBe(false);
      expect(document.activeElement?.id).toBe('tab-more');
      expect(document.getElementById('panel-more')!.childElementCount).toBeGreaterThan(0);
    });
    await fireEvent.keyDown(screen.getByRole('tab', { name: 'Connect' }), { key: 'Home' });
    await waitFor(() => expect(document.getElementById('panel-more')!.hidden).toBe(true));
    expect(document.getElementById('panel-more')!.childElementCount).toBeGreaterThan(0);
  });
});
