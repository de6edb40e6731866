import { expect, it } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import TabStrip from '../src/components/TabStrip.svelte';
import { TABS, type TabId } from '../src/lib/tabs';

it.each([
  { from: 'more', key: 'ArrowRight', to: 'news' },
  { from: 'news', key: 'ArrowLeft', to: 'more' },
  { from: 'shop', key: 'ArrowRight', to: 'addons' },
  { from: 'shop', key: 'Home', to: 'news' },
  { from: 'shop', key: 'End', to: 'more' },
  { from: 'shop', key: 'ArrowDown', to: 'shop' },
  { from: 'shop', key: 'ArrowUp', to: 'shop' },
] as const)('$key on $from makes $to active', async ({ from, key, to }) => {
  render(TabStrip, { tabs: TABS, active: from as TabId });
  const tab = document.getElementById(`tab-${from}`)!;
  tab.focus();
  const notCancelled = await fireEvent.keyDown(tab, { key });
  const active = screen.getByRole('tab', { selected: true });
  expect(active.id).toBe(`tab-${to}`);
  expect(document.activeElement).toBe(active);
  expect(notCancelled).toBe(from === to);
  expect(screen.getAllByRole('tab').map((t) => t.tabIndex)).toEqual(TABS.map((t) => (t.id === to ? 0 : -1)));
});
