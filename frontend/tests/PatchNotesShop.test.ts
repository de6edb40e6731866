import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen, within, waitFor } from '@testing-library/svelte';
import PatchNotesTab from '../src/components/tabs/PatchNotesTab.svelte';
import ShopTab from '../src/components/tabs/ShopTab.svelte';
import { groupEntries, RELEASES } from '../src/lib/releases';
import { resetStores, selectedServerId, servers } from '../src/lib/stores';
import { realm } from './mockBridge';

describe('grouping release entries', () => {
  it('orders groups added, changed, fixed, removed, keeps entry order, drops unknown kinds', () => {
    const groups = groupEntries({
      entries: [
        { kind: 'removed', text: 'r1' },
        { kind: 'fixed', text: 'f1' },
        { kind: 'security', text: 'unknown' },
        { kind: 'added', text: 'a1' },
        { kind: 'fixed', text: 'f2' },
      ],
    });
    expect(groups.map((g) => [g.label, g.entries])).toEqual([
      ['Added', ['a1']],
      ['Fixed', ['f1', 'f2']],
      ['Removed', ['r1']],
    ]);
  });

  it('the built-in history has the listed counts per kind', () => {
    const counts = RELEASES.map((r) => [
      r.version,
      Object.fromEntries(groupEntries(r).map((g) => [g.kind, g.entries.length])),
    ]);
    expect(counts).toEqual([
      ['1.5.0-beta', { added: 2, changed: 1, fixed: 1, removed: 1 }],
      ['1.4.0', { added: 3, changed: 2, fixed: 1 }],
      ['1.3.0', { added: 2, fixed: 1 }],
      ['1.2.1', { fixed: 2 }],
      ['1.2.0', { added: 2, changed: 1, removed: 1 }],
      ['1.1.0', { added: 2, changed: 1, fixed: 2, removed: 1 }],
      ['1.0.2', { changed: 1, fixed: 2 }],
      ['1.0.1', { fixed: 2 }],
      ['1.0.0', { added: 4 }],
    ]);
  });
});

describe('tabs without a backend', () => {
  beforeEach(() => resetStores());
  afterEach(() => cleanup());

  it('PatchNotesTab shows a card per release; a fixed-only release has one labelled Fixed group', () => {
    render(PatchNotesTab);
    expect(screen.getByText('Sample data — wire to real release notes when available.')).toBeTruthy();
    const cards = screen.getAllByRole('article');
    expect(cards).toHaveLength(9);
    expect(cards[0].querySelector('.head')!.textContent).toContain('v1.5.0-beta');
    expect(cards[0].querySelector('.head')!.textContent).toContain('2026-05-19');
    const hotfix = cards[3];
    const groups = hotfix.querySelectorAll('section');
    expect(groups).toHaveLength(1);
    expect(within(hotfix).getByRole('region', { name: 'Fixed 2' })).toBe(groups[0]);
    expect(groups[0].querySelector('[id]')!.id).toBe('g-1.2.1-fixed');
  });

  it('ShopTab names the selected realm, or "this realm" when none matches', async () => {
    servers.set([realm('main', 'Taldrove')]);
    selectedServerId.set('main');
    render(ShopTab);
    const line = () => screen.getByText(/Cash-shop integration for/).textContent?.replace(/\s+/g, ' ');
    expect(line()).toBe('Cash-shop integration for Taldrove not yet wired.');
    expect(screen.getByText('Taldrove').tagName).toBe('STRONG');
    expect(screen.queryAllByRole('button')).toHaveLength(0);
    expect(screen.queryAllByRole('link')).toHaveLength(0);
    selectedServerId.set('gone');
    await waitFor(() => expect(line()).toBe('Cash-shop integration for this realm not yet wired.'));
  });
});
