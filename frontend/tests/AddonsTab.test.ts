import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within, waitFor } from '@testing-library/svelte';
import AddonsTab from '../src/components/tabs/AddonsTab.svelte';
import { addonState, progressFromPct } from '../src/lib/addons';
import { addonCatalogue } from '../src/lib/catalogue';
import { resetStores, selectedServerId } from '../src/lib/stores';
import { deferred, installMockBridge, mockSettings, settle, type MockBridge } from './mockBridge';

const dbm = { folders: ['DBM-Core', 'DBM-Icecrown', 'DBM-Ulduar', 'DBM-Coliseum'] };
const bagnon = { folders: ['Bagnon', 'Bagnon_GuildBank', 'Bagnon_VoidStorage'] };

describe('add-on state from the installed folders', () => {
  it.each([
    { entry: dbm, installed: ['DBM-Core.disabled', 'DBM-Icecrown'], badge: 'Installed', enabled: true },
    { entry: dbm, installed: ['dbm-core'], badge: 'Installed', enabled: true },
    { entry: bagnon, installed: ['bagnon.DISABLED'], badge: 'Disabled', enabled: false },
    { entry: bagnon, installed: ['Bagnon.disabled', 'Bagnon_GuildBank.disabled'], badge: 'Disabled', enabled: false },
    { entry: bagnon, installed: [], badge: 'Available', enabled: false },
    // Another add-on's folder, or a name that only starts like one, is not this one.
    {
      entry: bagnon,
      installed: ['BagnonExtra', 'Bagnon.disabled.bak', 'DBM-Core'],
      badge: 'Available',
      enabled: false,
    },
  ])('$installed → $badge', ({ entry, installed, badge, enabled }) => {
    const s = addonState(entry, installed);
    expect(s.badge).toBe(badge);
    expect(s.enabled).toBe(enabled);
    expect(s.present).toBe(badge !== 'Available');
  });
});

it.each([
  { raw: 0, pct: 0, step: 'Installing (0%)...' },
  { raw: 49.5, pct: 50, step: 'Installing (50%)...' },
  { raw: 100.4, pct: 100, step: 'Installing (100%)...' },
  { raw: 100.6, pct: 100, step: 'Installing (101%)...' },
])('progress $raw shows $step with a $pct% bar', ({ raw, pct, step }) => {
  expect(progressFromPct(raw)).toEqual({ pct, step });
});

it('archive addresses come from the build website, one branch per entry', () => {
  expect(addonCatalogue('https://realm.test/').map((e) => e.url)).toEqual([
    'https://realm.test/addons/details-master.zip',
    'https://realm.test/addons/dbm-master.zip',
    'https://realm.test/addons/questhelper-master.zip',
    'https://realm.test/addons/bagnon-master.zip',
    'https://realm.test/addons/atlasloot-main.zip',
  ]);
  expect(new Set(addonCatalogue().map((e) => e.name)).size).toBe(5);
});

describe('AddonsTab', () => {
  let bridge: MockBridge;
  let folders: string[];

  beforeEach(() => {
    resetStores();
    folders = [];
    bridge = installMockBridge({
      CheckInstalledAddons: () => [...folders],
      ToggleAddon: () => undefined,
    });
    selectedServerId.set('realm-a');
  });
  afterEach(() => cleanup());

  const card = (name: string) => screen.getByRole('article', { name });

  it('reads the folders for a realm with a profile and derives the cards', async () => {
    folders = ['DBM-Core.disabled', 'DBM-Icecrown', 'bagnon.DISABLED'];
    render(AddonsTab, { profileExists: true });
    await waitFor(() => {
      expect(bridge.callsOf('CheckInstalledAddons')).toEqual([['realm-a']]);
      expect(within(card('Deadly Boss Mods (DBM)')).getByText('Installed')).toBeTruthy();
      expect(within(card('Bagnon')).getByText('Disabled')).toBeTruthy();
      expect(within(card('Bagnon')).getByRole('button', { name: 'Enable' })).toBeTruthy();
      expect(within(card('Bagnon')).getByRole('button', { name: 'Reinstall' })).toBeTruthy();
    });
    const qh = within(card('QuestHelper'));
    expect(qh.getByText('Available')).toBeTruthy();
    expect(qh.getAllByRole('button').map((b) => b.textContent?.trim())).toEqual(['Install Addon']);
  });

  it('without a profile reads nothing and disables install with a tooltip', async () => {
    render(AddonsTab, { profileExists: false });
    await settle();
    expect(bridge.callsOf('CheckInstalledAddons')).toEqual([]);
    const install = within(card('QuestHelper')).getByRole('button', { name: 'Install Addon' }) as HTMLButtonElement;
    expect(install.disabled).toBe(true);
    expect(install.title).toBe('Please set up game files first');
  });

  it('Disable sends every folder with enable false, then re-reads', async () => {
    folders = ['DBM-Core.disabled', 'DBM-Icecrown'];
    render(AddonsTab, { profileExists: true });
    await within(card('Deadly Boss Mods (DBM)')).findByRole('button', { name: 'Disable' });
    bridge.handle('ToggleAddon', () => {
      folders = ['DBM-Core.disabled', 'DBM-Icecrown.disabled'];
    });
    await fireEvent.click(within(card('Deadly Boss Mods (DBM)')).getByRole('button', { name: 'Disable' }));
    await waitFor(() => {
      expect(bridge.callsOf('ToggleAddon')).toEqual([
        ['realm-a', ['DBM-Core', 'DBM-Icecrown', 'DBM-Ulduar', 'DBM-Coliseum'], false],
      ]);
      expect(bridge.callsOf('CheckInstalledAddons')).toHaveLength(2);
      expect(within(card('Deadly Boss Mods (DBM)')).getByRole('button', { name: 'Enable' })).toBeTruthy();
    });
  });

  it('install shows progress from matching events, then the success banner and fresh badges', async () => {
    const call = deferred();
    bridge.handle('DownloadAndExtractAddon', () => call.promise);
    render(AddonsTab, { profileExists: true });
    await settle();
    await fireEvent.click(within(card('QuestHelper')).getByRole('button', { name: 'Install Addon' }));
    expect(bridge.callsOf('DownloadAndExtractAddon')).toEqual([
      ['realm-a', `${mockSettings.realmWebsiteBase}/addons/questhelper-master.zip`, 'QuestHelper'],
    ]);
    expect(within(card('QuestHelper')).getByText('Installing...')).toBeTruthy();
    // Only Cancel while it runs, so it cannot be started twice.
    expect(
      within(card('QuestHelper'))
        .queryAllByRole('button')
        .map((b) => b.textContent?.trim()),
    ).toEqual(['Cancel']);

    bridge.emit('addon:progress', { name: 'QuestHelper', downloaded: 1, total: 1, pct: 100.6 });
    bridge.emit('addon:progress', { name: 'Nobody', downloaded: 1, total: 1, pct: 12 });
    await waitFor(() => expect(within(card('QuestHelper')).getByText('Installing (101%)...')).toBeTruthy());
    const fill = card('QuestHelper').querySelector('.fill') as HTMLElement;
    expect(fill.style.width).toBe('100%');
    // The unknown name changed no other card.
    expect(screen.queryAllByRole('progressbar')).toHaveLength(1);

    folders = ['QuestHelper'];
    call.resolve();
    await waitFor(() => {
      expect(screen.getByRole('alert').textContent).toContain('QuestHelper installed successfully!');
      expect(within(card('QuestHelper')).getByText('Installed')).toBeTruthy();
      expect(screen.queryAllByRole('progressbar')).toHaveLength(0);
    });

    // A progress event that arrives after its install ended brings no bar back.
    bridge.emit('addon:progress', { name: 'QuestHelper', downloaded: 1, total: 1, pct: 100 });
    await settle();
    expect(screen.queryAllByRole('progressbar')).toHaveLength(0);
  });

  it('a failed install shows its text and re-reads nothing; the next install clears the banners', async () => {
    bridge.handle('DownloadAndExtractAddon', () => {
      throw 'download failed: 404 Not Found';
    });
    render(AddonsTab, { profileExists: true });
    await settle();
    await fireEvent.click(within(card('Bagnon')).getByRole('button', { name: 'Install Addon' }));
    await waitFor(() => {
      expect(screen.getByRole('alert').textContent).toContain('download failed: 404 Not Found');
      expect(bridge.callsOf('CheckInstalledAddons')).toHaveLength(1);
      expect(within(card('Bagnon')).getByRole('button', { name: 'Install Addon' })).toBeTruthy();
    });

    const next = deferred();
    bridge.handle('DownloadAndExtractAddon', () => next.promise);
    await fireEvent.click(within(card('Bagnon')).getByRole('button', { name: 'Install Addon' }));
    expect(screen.queryAllByRole('alert')).toHaveLength(0);
    next.resolve();
    // A finished install reads the folders again.
    await waitFor(() => expect(bridge.callsOf('CheckInstalledAddons')).toHaveLength(2));
  });

  it('Cancel stops that add-on; a cancelled install shows no banner and offers Install again', async () => {
    const call = deferred();
    bridge.handle('DownloadAndExtractAddon', () => call.promise);
    bridge.handle('CancelAddon', () => undefined);
    render(AddonsTab, { profileExists: true });
    await settle();
    await fireEvent.click(within(card('Bagnon')).getByRole('button', { name: 'Install Addon' }));
    await fireEvent.click(within(card('Bagnon')).getByRole('button', { name: 'Cancel' }));
    expect(bridge.callsOf('CancelAddon')).toEqual([['Bagnon']]);
    call.reject({ message: 'add-on install cancelled', kind: 'cancelled' });
    await waitFor(() => {
      expect(screen.queryAllByRole('alert')).toHaveLength(0);
      expect(within(card('Bagnon')).getByRole('button', { name: 'Install Addon' })).toBeTruthy();
    });
  });

  it('a failed switch shows its text; a failed refresh is only logged', async () => {
    folders = ['AtlasLoot'];
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(AddonsTab, { profileExists: true });
    await within(card('AtlasLoot Enhanced')).findByRole('button', { name: 'Disable' });
    bridge.handle('ToggleAddon', () => {
      throw 'rename AtlasLoot: permission denied';
    });
    await fireEvent.click(within(card('AtlasLoot Enhanced')).getByRole('button', { name: 'Disable' }));
    await waitFor(() => {
      expect(screen.getByRole('alert').textContent).toContain('rename AtlasLoot: permission denied');
      expect(bridge.callsOf('CheckInstalledAddons')).toHaveLength(1);
    });

    bridge.handle('CheckInstalledAddons', () => {
      throw 'no profile for realm-b';
    });
    selectedServerId.set('realm-b');
    await waitFor(() => {
      expect(log).toHaveBeenCalledWith('Failed to check installed addons:', 'no profile for realm-b');
      expect(within(card('AtlasLoot Enhanced')).getByText('Installed')).toBeTruthy();
      expect(screen.getAllByRole('alert')).toHaveLength(1);
    });
  });

  it('an install started without a profile stops with its message', async () => {
    const { rerender } = render(AddonsTab, { profileExists: true });
    await settle();
    // The property can drop while the card is on show (another realm selected).
    const button = within(card('Bagnon')).getByRole('button', { name: 'Install Addon' });
    await rerender({ profileExists: false });
    (button as HTMLButtonElement).disabled = false;
    await fireEvent.click(button);
    expect(screen.getByRole('alert').textContent).toContain('Please set up/install a client profile first.');
    expect(bridge.callsOf('DownloadAndExtractAddon')).toEqual([]);
  });
});
