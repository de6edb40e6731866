// An answer is applied only while its realm is still the selected one: a
// call held for realm A that ends after the player switched to B must not
// write A's answer (or A's failure) into B's view.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import LauncherPage from '../src/components/LauncherPage.svelte';
import NewsTab from '../src/components/tabs/NewsTab.svelte';
import SettingsDialog from '../src/components/SettingsDialog.svelte';
import { errorMsg, resetStores, selectedServerId, servers } from '../src/lib/stores';
import { deferred, install, installMockBridge, realm, settle, type MockBridge } from './mockBridge';

const profileOf = (id: string, exists: boolean) =>
  exists
    ? { serverId: id, root: `/profiles/${id}`, locale: 'enUS', exists }
    : { serverId: id, root: '', locale: '', exists };

interface Site {
  name: string;
  op: string;
  /** B's own, immediate answer. */
  answerForB: unknown;
  /** What A's late answer would wrongly show. */
  answerForA: unknown;
  render(): Promise<void>;
  /** What the view shows for B, which a late answer for A must not change. */
  showsB(): void;
}

let bridge: MockBridge;
beforeEach(() => {
  resetStores();
});
afterEach(() => cleanup());

const playButton = () => screen.getByRole('button', { name: 'Play' }) as HTMLButtonElement;

const sites: Site[] = [
  {
    name: 'the page: GetProfile',
    op: 'GetProfile',
    answerForA: profileOf('a', true),
    answerForB: profileOf('b', false),
    async render() {
      render(LauncherPage);
      await settle();
    },
    showsB() {
      expect(document.querySelector('.hero .state')?.textContent?.trim()).toBe('Setup required');
      expect(playButton().disabled).toBe(true);
    },
  },
  {
    name: 'the news tab: FetchNews',
    op: 'FetchNews',
    answerForA: [{ title: 'A news', date: '2026-05-12', body: 'for realm A' }],
    answerForB: [{ title: 'B news', date: '2026-05-12', body: 'for realm B' }],
    async render() {
      selectedServerId.set('a');
      render(NewsTab);
      await settle();
    },
    showsB() {
      expect(screen.getAllByRole('article').map((a) => a.querySelector('h3')?.textContent)).toEqual(['B news']);
      expect(screen.queryByText('The ravens return with ill tidings:')).toBeNull();
      expect(screen.queryByText('Consulting the seers…')).toBeNull();
    },
  },
  {
    name: 'the dialog: GetProfile',
    op: 'GetProfile',
    answerForA: profileOf('a', true),
    answerForB: profileOf('b', false),
    async render() {
      selectedServerId.set('a');
      render(SettingsDialog, { open: true, initialTab: 'profile' });
      await settle();
    },
    showsB() {
      expect(screen.getByText(/^No profile bound to this realm yet\./)).toBeTruthy();
      expect(screen.getByRole('img', { name: 'setup required' })).toBeTruthy();
    },
  },
];

describe.each(sites)('$name', (site) => {
  it.each(['resolve', 'reject'] as const)(
    'an answer for A that arrives after the switch to B is dropped (%s)',
    async (how) => {
      const heldForA = deferred<unknown>();
      bridge = installMockBridge({
        GetBranding: () => ({ launcherName: 'L', windowTitle: '', primaryColor: '' }),
        GetServers: () => [realm('a', 'Realm A'), realm('b', 'Realm B')],
        DetectInstalls: () => [install('/games/wow')],
        GetProfile: (id: string) => profileOf(id, false),
        FetchNews: () => [],
        GetServerStatus: () => deferred().promise,
        CheckInstalledAddons: () => [],
        [site.op]: (id: string) => (id === 'a' ? heldForA.promise : site.answerForB),
      });
      servers.set([realm('a', 'Realm A'), realm('b', 'Realm B')]);
      await site.render();
      expect(bridge.callsOf(site.op)).toContainEqual(['a']);

      selectedServerId.set('b');
      await waitFor(() => site.showsB());

      if (how === 'resolve') heldForA.resolve(site.answerForA);
      else heldForA.reject(`${site.op}: realm A's failure`);
      await settle();
      site.showsB();
      expect(get(errorMsg)).toBe('');
    },
  );
});

it('a failed GetProfile leaves no profile behind from the realm before', async () => {
  bridge = installMockBridge({
    GetBranding: () => ({ launcherName: 'L', windowTitle: '', primaryColor: '' }),
    GetServers: () => [realm('a', 'Realm A'), realm('b', 'Realm B')],
    DetectInstalls: () => [],
    GetProfile: (id: string) => {
      if (id === 'b') throw 'profiles.json: permission denied';
      return profileOf(id, true);
    },
    FetchNews: () => [],
    GetServerStatus: () => deferred().promise,
    CheckInstalledAddons: () => [],
  });
  render(LauncherPage);
  await waitFor(() => expect(playButton().disabled).toBe(false));
  selectedServerId.set('b');
  await waitFor(() => {
    expect(document.querySelector('.hero .state')?.textContent?.trim()).toBe('Setup required');
    expect(playButton().disabled).toBe(true);
    expect(get(errorMsg)).toBe('profiles.json: permission denied');
  });
});

it('an install that ends after the switch to another realm does not mark that realm installed', async () => {
  const sync = deferred();
  let checksOfB = 0;
  bridge = installMockBridge({
    GetBranding: () => ({ launcherName: 'L', windowTitle: '', primaryColor: '' }),
    GetServers: () => [realm('a', 'Realm A'), realm('b', 'Realm B')],
    DetectInstalls: () => [install('/games/wow')],
    // B's first check answers; the checks that follow the install stay out,
    // so only the install's own report could change what B shows.
    GetProfile: (id: string) => (id === 'b' && ++checksOfB > 1 ? deferred().promise : profileOf(id, false)),
    CreateProfile: (id: string) => profileOf(id, true),
    SyncServer: () => sync.promise,
    FetchNews: () => [],
    GetServerStatus: () => deferred().promise,
    CheckInstalledAddons: () => [],
  });
  render(LauncherPage);
  await settle();
  screen.getByRole('button', { name: 'Settings' }).click();
  (await screen.findByRole('button', { name: 'Install for this realm' })).click();
  await waitFor(() => expect(bridge.callsOf('SyncServer')).toHaveLength(1));
  selectedServerId.set('b');
  await settle();
  sync.resolve();
  await waitFor(() => {
    expect(bridge.callsOf('CreateProfile')).toEqual([['a', '/games/wow']]);
    expect(document.querySelector('.hero .state')?.textContent?.trim()).toBe('Setup required');
    expect(playButton().disabled).toBe(true);
  });
});
