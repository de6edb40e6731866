import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen, waitFor } from '@testing-library/svelte';
import MoreTab from '../src/components/tabs/MoreTab.svelte';
import { statusAfterCheck, type Outcome, type RealmStatus } from '../src/lib/status';
import type { ServerStatusDTO } from '../src/lib/bridge';
import { resetStores, selectedServerId, servers } from '../src/lib/stores';
import { installMockBridge, mockSettings, realm, type MockBridge } from './mockBridge';

const ok = <T>(value: T): Outcome<T> => ({ ok: true, value });
const failed = { ok: false } as const;
const up = (onlinePlayers: number): ServerStatusDTO => ({ success: true, isOnline: true, onlinePlayers });
const before: RealmStatus = { latencyMs: 40, onlinePlayers: 7, statusText: 'Online', statusColor: '--status-success' };

describe('status after one check', () => {
  it.each([
    { why: 'online and reachable', status: ok(up(1)), ping: ok(23), text: 'Online', latency: 23, players: 1 },
    { why: 'a zero latency is a latency', status: ok(up(3)), ping: ok(0), text: 'Online', latency: 0, players: 3 },
    {
      why: 'a negative ping has no latency',
      status: ok(up(3)),
      ping: ok(-1),
      text: 'Online',
      latency: null,
      players: 3,
    },
    {
      why: 'the service says offline',
      status: ok({ success: true, isOnline: false, onlinePlayers: 0 }),
      ping: ok(12),
      text: 'Offline',
      latency: 12,
      players: 0,
    },
    {
      why: 'an unsuccessful reply keeps the player count',
      status: ok({ success: false, isOnline: true, onlinePlayers: 99 }),
      ping: ok(12),
      text: 'Offline',
      latency: 12,
      players: 7,
    },
    { why: 'no reply at all', status: ok(null), ping: ok(12), text: 'Offline', latency: 12, players: 7 },
    {
      why: 'the logon server is unreachable',
      status: ok(up(5)),
      ping: failed,
      text: 'Offline',
      latency: null,
      players: 5,
    },
    { why: 'the status call failed', status: failed, ping: undefined, text: 'Offline', latency: null, players: 7 },
  ])('$why → $text', ({ status, ping, text, latency, players }) => {
    const next = statusAfterCheck(
      before,
      status as Outcome<ServerStatusDTO | null>,
      ping as Outcome<number> | undefined,
    );
    expect(next).toEqual({
      statusText: text,
      statusColor: text === 'Online' ? '--status-success' : '--status-error',
      latencyMs: latency,
      onlinePlayers: players,
    });
  });
});

describe('MoreTab', () => {
  let bridge: MockBridge;
  beforeEach(() => {
    resetStores();
    bridge = installMockBridge({
      GetServerStatus: () => up(1),
      PingServer: () => 0,
    });
    servers.set([
      realm('main', 'Main', { forums: 'https://forums.main.example', vote: 'https://vote.example/main' }),
      realm('bare', 'Bare', { website: '' }),
    ]);
    selectedServerId.set('main');
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  const tile = (label: string) => screen.getByText(label).closest('a') as HTMLAnchorElement;
  const row = (label: string) => screen.queryByText(label)?.parentElement?.textContent?.replace(/\s+/g, ' ').trim();

  it('links the tiles of the selected realm and follows a realm change', async () => {
    render(MoreTab);
    expect(tile('Website').getAttribute('href')).toBe('https://main.example');
    expect(tile('Forums').getAttribute('href')).toBe('https://forums.main.example');
    expect(tile('Discord').getAttribute('href')).toBe(mockSettings.communityChatUrl);
    for (const label of ['Website', 'Discord', 'Forums', 'Vote']) {
      expect(tile(label).rel).toBe('noopener noreferrer');
      expect(tile(label).target).toBe('_blank');
    }
    expect(tile('Wiki').getAttribute('href')).toBe('#');
    expect(tile('Wiki').classList.contains('soon')).toBe(true);
    expect(tile('Wiki').textContent).toContain('soon');
    const go = screen.getByText('Go to Registration Portal').closest('a')!;
    expect(go.getAttribute('href')).toBe('https://main.example/register');
    expect(go.rel).toBe('noopener noreferrer');

    selectedServerId.set('bare');
    await waitFor(() => {
      expect(tile('Website').classList.contains('soon')).toBe(true);
      expect(tile('Forums').classList.contains('soon')).toBe(true);
      expect(tile('Discord').classList.contains('soon')).toBe(false);
      expect(go.getAttribute('href')).toBe(`${mockSettings.realmWebsiteBase}/register`);
    });
  });

  it('reads Checking... until the first check, then Online with 0 ms and 1 players', async () => {
    let answer!: (s: ServerStatusDTO) => void;
    bridge.handle('GetServerStatus', () => new Promise((r) => (answer = r)));
    render(MoreTab);
    expect(row('Server Status:')).toBe('Server Status: Checking...');
    expect(screen.queryByText('Latency:')).toBeNull();
    answer(up(1));
    await waitFor(() => {
      expect(row('Server Status:')).toBe('Server Status: Online');
      expect(row('Latency:')).toBe('Latency: 0 ms');
      expect(row('Online Players:')).toBe('Online Players: 1 players');
      expect(bridge.callsOf('PingServer')).toEqual([[mockSettings.defaultLogonAddress]]);
    });
  });

  it('checks every six seconds, turns Offline when the logon server goes away, and stops when torn down', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const view = render(MoreTab);
    await waitFor(() => expect(row('Server Status:')).toBe('Server Status: Online'));
    bridge.handle('PingServer', () => {
      throw 'dial tcp: connection refused';
    });
    vi.advanceTimersByTime(6000);
    await waitFor(() => {
      expect(bridge.callsOf('GetServerStatus')).toHaveLength(2);
      expect(row('Server Status:')).toBe('Server Status: Offline');
      expect(screen.queryByText('Latency:')).toBeNull();
      expect(screen.queryByText('Online Players:')).toBeNull();
    });
    view.unmount();
    vi.advanceTimersByTime(60000);
    expect(bridge.callsOf('GetServerStatus')).toHaveLength(2);
  });

  it('tells a screen reader only of a change between online and offline', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    let latency = 20;
    let players = 3;
    let reachable = true;
    bridge.handle('GetServerStatus', () => up(players));
    bridge.handle('PingServer', () => {
      if (!reachable) throw 'dial tcp: connection refused';
      return latency;
    });
    render(MoreTab);
    await waitFor(() => expect(row('Server Status:')).toBe('Server Status: Online'));
    // The support panel's status line (for "Copy diagnostics") is the only
    // other live region, and a status change is none of its business.
    const regions = [...document.querySelectorAll('[aria-live], [role="status"], [role="alert"], [role="log"]')].filter(
      (r) => !r.classList.contains('message'),
    );
    expect(regions).toHaveLength(1);
    const live = regions[0];
    expect(live.getAttribute('aria-live')).toBe('polite');
    expect(live.textContent?.replace(/\s+/g, ' ').trim()).toBe('Server Status: Online');

    // Every change inside the live region is something a screen reader reads out.
    const announced: MutationRecord[] = [];
    const watch = new MutationObserver((m) => announced.push(...m));
    watch.observe(live, { subtree: true, childList: true, characterData: true, attributes: true });
    for (let i = 0; i < 3; i++) {
      latency += 17;
      players += 1;
      vi.advanceTimersByTime(6000);
      await waitFor(() => {
        expect(row('Latency:')).toBe(`Latency: ${latency} ms`);
        expect(row('Online Players:')).toBe(`Online Players: ${players} players`);
      });
    }
    expect(announced.splice(0)).toEqual([]);

    reachable = false;
    vi.advanceTimersByTime(6000);
    await waitFor(() => {
      expect(announced.length).toBeGreaterThan(0);
      expect(live.textContent?.replace(/\s+/g, ' ').trim()).toBe('Server Status: Offline');
    });
    watch.disconnect();
  });
});
