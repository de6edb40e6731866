// The add-on card of an installed add-on: "Update available" once the
// realm's archive is a new version, and Remove with its confirmation, which
// leaves the add-on folder without it.
import type { Page } from '@playwright/test';
import { call, exists, expect, join, listDir, test } from './harness/index.js';
import { expectNoSeriousAxeFindings, shot } from './page-support.js';

const REALM = 'taldrove-demo';
const ARCHIVE = 'addons/questhelper-master.zip';

async function openAddons(page: Page) {
  await page.getByRole('tab', { name: 'Addons' }).click();
  const card = page.getByRole('article', { name: 'QuestHelper' });
  await expect(card).toBeVisible();
  return card;
}

test.use({ viewport: { width: 1280, height: 800 } });

test('an installed add-on shows a new archive as an update and is removed only once confirmed', async ({
  page,
  realm,
}, info) => {
  const profile = await call<{ root: string }>(page, 'CreateProfile', REALM, realm.installDir);
  const addons = join(profile.root, 'Interface', 'AddOns');
  await page.reload();
  let card = await openAddons(page);

  await card.getByRole('button', { name: 'Install Addon' }).click();
  await expect(card.getByRole('button', { name: 'Reinstall' })).toBeVisible();
  expect(exists(join(addons, 'QuestHelper', 'QuestHelper.toc'))).toBe(true);
  await expect(card.getByText('Update available')).toHaveCount(0);

  // The realm publishes a new archive: the card says so after the next look.
  const putBack = realm.republish(ARCHIVE);
  try {
    await page.reload();
    card = await openAddons(page);
    await expect(card.getByText('Update available')).toBeVisible();
    await expect(card.getByRole('button', { name: 'Update' })).toBeVisible();
    await expectNoSeriousAxeFindings(page);
    await shot(page, info, 'addon-update-available');
  } finally {
    putBack();
  }

  // Remove asks first; Keep leaves everything as it was, with focus back on the card.
  await card.getByRole('button', { name: 'Remove' }).click();
  await expect(card.getByRole('alert')).toContainText('Remove QuestHelper?');
  await expect(card.getByRole('button', { name: 'Keep' })).toBeFocused();
  await expectNoSeriousAxeFindings(page);
  await shot(page, info, 'addon-remove-confirm');
  await page.keyboard.press('Enter');
  await expect(card.getByRole('alert')).toHaveCount(0);
  expect(exists(join(addons, 'QuestHelper'))).toBe(true);

  // Confirmed: the folder goes (its switched-off form too) and the card offers an install again.
  await card.getByRole('button', { name: 'Disable' }).click();
  await expect(card.getByRole('button', { name: 'Enable' })).toBeVisible();
  await card.getByRole('button', { name: 'Remove' }).click();
  await card.getByRole('button', { name: 'Remove' }).click();
  await expect(page.getByText('QuestHelper removed.')).toBeVisible();
  await expect(card.getByRole('button', { name: 'Install Addon' })).toBeVisible();
  expect(listDir(addons).filter((n) => n.toLowerCase().startsWith('questhelper'))).toEqual([]);
  expect(await call(page, 'CheckInstalledAddons', REALM)).toEqual([]);
  await expectNoSeriousAxeFindings(page);
});
