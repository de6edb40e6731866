// Cancel in the play strip: a sync of the demo realm, slowed down on its
// 12 MiB patch and held by the download limit, stops at the player's word and reads as cancelled, not failed.
import { call, expect, test } from './harness/index.js';
import { expectNoSeriousAxeFindings, shot, stripCentre } from './page-support.js';

const REALM = 'taldrove-demo';

test('Cancel stops a running sync; Check Update starts it again', async ({ page, realm }, info) => {
  test.slow();
  await call(page, 'CreateProfile', REALM, realm.installDir);
  await page.reload();
  await expect(page.locator('#realm-trigger')).toHaveText('Taldrove Demo');
  const check = page.getByRole('button', { name: /check for updates/i });
  const cancel = page.getByRole('button', { name: 'Cancel' });
  await expect(cancel).toHaveCount(0);

  // Held by the launcher's own limit, so the sync is surely running when
  // Cancel is pressed. Files travel side by side: which one the strip names
  // last is not fixed, so the test waits for the transfer, not for a name.
  await call(page, 'SetSettings', { downloadLimitKBps: 512 });
  await check.click();
  await expect(stripCentre(page).locator('.what')).toHaveAttribute('title', /\.MPQ$/);
  await expect(cancel).toBeVisible();

  // Keyboard reachable: focus it and press Enter. At once: the slow file
  // takes a few seconds, and on a loaded machine a screenshot or an
  // accessibility scan here could outlast the sync.
  await cancel.focus();
  await page.keyboard.press('Enter');
  await expect(stripCentre(page)).toHaveText('Sync cancelled — Check Update resumes it', { timeout: 2_000 });
  await expect(page.locator('footer .line.error')).toHaveCount(0);
  await expect(cancel).toHaveCount(0);
  await expect(check).toBeEnabled();
  await expect(page.getByRole('button', { name: 'Play' })).toBeDisabled();
  await shot(page, info, 'cancelled');
  await expectNoSeriousAxeFindings(page, 'footer');

  // The next sync runs to its end.
  await call(page, 'SetSettings', { downloadLimitKBps: 0 });
  await check.click();
  await expect(stripCentre(page)).toHaveText('Up to date', { timeout: 60_000 });
  await expect(page.getByRole('button', { name: 'Play' })).toBeEnabled();
});
