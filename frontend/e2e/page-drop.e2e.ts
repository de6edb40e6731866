// Files dropped on the window: the shell judges them and the page follows its events.
import type { Page } from '@playwright/test';
import { expect, test, type Launcher } from './harness/index.js';
import { stripCentre } from './page-support.js';

async function drop(page: Page, launcher: Launcher, paths: string[]) {
  const res = await page.request.post(`${launcher.origin}/bridge/drop`, {
    headers: { 'X-Launcher-Token': launcher.token, Origin: launcher.origin },
    data: { paths },
  });
  expect(res.status()).toBe(200);
}

test('a dropped installation opens the dialog with it listed', async ({ page, realm, launcher }) => {
  await expect(page.locator('#realm-trigger')).toHaveText('Taldrove Demo');
  await drop(page, launcher, [realm.installDir]);
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await expect(dialog).toBeVisible();
  await expect(page.locator('#detected-select option', { hasText: realm.installDir })).toHaveCount(1);
  await expect(stripCentre(page)).toHaveText(`Detected: ${realm.installDir}`);
});

test('a dropped folder without the game shows why', async ({ page, realm, launcher }) => {
  await expect(page.locator('#realm-trigger')).toHaveText('Taldrove Demo');
  await drop(page, launcher, [realm.www]);
  await expect(stripCentre(page)).toHaveText(/No Wow\.exe in dropped items|not a valid WoW 3\.3\.5 install/);
  await expect(page.getByRole('dialog')).toHaveCount(0);
});
