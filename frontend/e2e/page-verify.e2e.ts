// "Verify files" in the settings dialog's Downloads view: every file of the
// realm's profile is read again and a damaged one is downloaded anew, with
// the sync's progress in the play strip and the summary after it.
import { call, damageInPlace, expect, join, sha256File, test } from './harness/index.js';
import { stripCentre } from './page-support.js';

const REALM = 'taldrove-demo';

test('verify files repairs a damaged patch file', async ({ page, realm }) => {
  test.slow();
  const profile = await call<{ root: string }>(page, 'CreateProfile', REALM, realm.installDir);
  await call(page, 'SyncServer', REALM, false);
  const required = (realm.manifest(REALM).files ?? []).filter((f) => f.required);
  const victim = required[0];
  const file = join(profile.root, ...victim.path.split('/'));
  damageInPlace(file);
  expect(sha256File(file)).not.toBe(victim.sha256);

  // The page learns of the profile when it loads.
  await page.reload();
  await page.getByRole('button', { name: 'Settings' }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('tab', { name: 'Downloads' }).click();

  // Hold the call at the shell's door to see the page while it runs.
  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  await page.route('**/bridge/call', async (route) => {
    if (route.request().postDataJSON()?.op === 'VerifyServer') await held;
    await route.continue();
  });
  const verify = dialog.getByRole('button', { name: 'Verify files' });
  await expect(verify).toBeEnabled();
  await verify.click();
  // While it runs the button says so, and its progress and Cancel are in the dialog.
  await expect(dialog.getByRole('button', { name: 'Verifying…' })).toBeDisabled();
  await expect(dialog.getByRole('button', { name: 'Cancel' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Play' })).toBeDisabled();
  release();

  await expect(stripCentre(page)).toHaveText(`Verified ${required.length} files, repaired 1`);
  await expect(dialog.locator('.work')).toHaveText(`Verified ${required.length} files, repaired 1`);
  await expect(verify).toBeEnabled();
  expect(sha256File(file)).toBe(victim.sha256);
});
