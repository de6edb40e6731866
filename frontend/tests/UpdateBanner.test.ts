import { beforeEach, expect, it } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import UpdateBanner from '../src/components/UpdateBanner.svelte';
import { resetStores, selectedServerId, updateAvailable } from '../src/lib/stores';

beforeEach(() => {
  resetStores();
  selectedServerId.set('taldrove');
});

// The sentence as it reads on screen: layout folds the source's line breaks into spaces.
const text = () => screen.queryByRole('status')?.querySelector('p')?.textContent?.replace(/\s+/g, ' ');

it.each([
  [0, 'Patches updated for Taldrove — 0 files in manifest. Click Sync to download.'],
  [1, 'Patches updated for Taldrove — 1 file in manifest. Click Sync to download.'],
  [2, 'Patches updated for Taldrove — 2 files in manifest. Click Sync to download.'],
])('a notice of %d files reads as a sentence', async (fileCount, sentence) => {
  updateAvailable.set({ serverId: 'taldrove', serverName: 'Taldrove', fileCount });
  render(UpdateBanner);
  expect(text()?.trim()).toBe(sentence);
});

it('a notice for another realm waits until that realm is selected', async () => {
  updateAvailable.set({ serverId: 'other', serverName: 'Other', fileCount: 4 });
  render(UpdateBanner);
  expect(screen.queryByRole('status')).toBeNull();
  selectedServerId.set('other');
  await waitFor(() => expect(text()).toContain('Other'));
});

it('dismissal clears the notice for every realm', async () => {
  updateAvailable.set({ serverId: 'taldrove', serverName: 'Taldrove', fileCount: 4 });
  render(UpdateBanner);
  await fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
  await waitFor(() => expect(screen.queryByRole('status')).toBeNull());
  expect(get(updateAvailable)).toBeNull();
});
